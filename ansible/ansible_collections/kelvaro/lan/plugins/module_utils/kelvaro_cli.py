# -*- coding: utf-8 -*-
# What the kelvaro.lan modules share: finding kelvaro-cli on the managed host, running it with an
# argument list (never through a shell), reading its JSON, and turning its stderr into the task's
# message. The modules do no network work of their own: kelvaro-cli searches and writes.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

CLI = 'kelvaro-cli'

# kelvaro-cli's exit statuses.
EXIT_SUCCESS = 0
EXIT_NOT_FOUND = 1
EXIT_REFUSED = 2
EXIT_NOT_SENT = 3
EXIT_NOT_VERIFIED = 4

# The spellings kelvaro-cli takes: six pairs of hex digits, either case, all joined by ':' or
# all by '-'.
_MAC = re.compile(r'^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\1[0-9A-Fa-f]{2}){4}$')

_WARNING = re.compile(r'^kelvaro-cli(?: [a-z]+)?: warning: ')


def normalize_mac(text):
    """The MAC address as kelvaro-cli prints it (00-1A-2B-3C-4D-5E), or None for a spelling that
    kelvaro-cli does not take."""
    if not isinstance(text, str) or not _MAC.match(text):
        return None
    return text.replace(':', '-').upper()


def search_argument_spec():
    """Options of every module that searches: where and how long."""
    return dict(
        interface=dict(type='list', elements='str'),
        timeout=dict(type='int'),
    )


def search_arguments(params):
    """kelvaro-cli's options for the search options. Every value is joined to its option with '=',
    so that no value can be read as an option of its own."""
    arguments = ['--interface=' + name for name in params.get('interface') or []]
    if params.get('timeout') is not None:
        arguments.append('--timeout=%d' % params['timeout'])
    return arguments


class KelvaroCli(object):
    """kelvaro-cli on the managed host. A host without it fails the task with what to install."""

    def __init__(self, module):
        self.module = module
        self.path = module.get_bin_path(CLI)
        if not self.path:
            module.fail_json(msg='%s is not on this host: install the kelvaro-cli package' % CLI)

    def run(self, arguments):
        """Runs kelvaro-cli with the arguments; returns (rc, parsed JSON or None, stdout, stderr).
        Its warnings become the task's warnings."""
        rc, out, err = self.module.run_command([self.path] + arguments)
        for line in err.splitlines():
            if _WARNING.match(line):
                self.module.warn(_WARNING.sub('', line))
        try:
            parsed = json.loads(out)
        except ValueError:
            parsed = None
        return rc, parsed, out, err


def error_message(err, fallback):
    """kelvaro-cli's own message for a failure: its stderr less the warnings (which the task shows
    as warnings), else the whole stderr, else the fallback."""
    lines = [line.strip() for line in err.splitlines() if line.strip()]
    errors = [line for line in lines if not _WARNING.match(line)]
    return '\n'.join(errors or lines) or fallback
