#pragma once

// kelvaro-cli history: the write journal, newest first, each write with its outcome.

#include <QStringList>

#include "Commands.h"
#include "SocketLayer.h"

namespace kelvaro::cli {

inline constexpr char HistoryName[] = "history";
inline constexpr char HistorySummary[] = "list the journalled writes, newest first";
inline constexpr char HistoryUsage[] =
    "history [--mac MAC] [--run RUN-ID] [--since TIME] [--format table|json|jsonl|csv]";
inline constexpr char HistoryOperands[] = "";
inline constexpr char HistoryExamples[] =
    "  kelvaro-cli history\n"
    "  kelvaro-cli history --mac 00:1A:2B:3C:4D:5E --since 2026-12-01\n"
    "  kelvaro-cli history --run 3f9c0a1b2c3d4e5f --format json\n";

// Runs `history` with the arguments after the command name and returns its exit status: 0 when
// it lists at least one write, 1 when none matches, 2 on bad usage, 3 when the journal cannot be
// read. Reports its own errors on the console, one line each. The platform is not used: history
// sends nothing.
int RunHistory(const QStringList& arguments, Platform& platform, const Console& console);

}  // namespace kelvaro::cli
