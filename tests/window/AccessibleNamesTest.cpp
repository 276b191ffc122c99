// What a screen reader hears of the window: every control's accessible name and description, as
// the accessibility tree hands them out, in the window's own language. The edit fields and
// switches of the two columns (now and after the next reboot) must be told apart by name.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QSet>
#include <QString>
#include <functional>

#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

struct SpokenRow {
    const char* control;
    const char* name;         // UTF-8
    const char* description;  // UTF-8; nullptr: none checked
};

constexpr const char* Now = "Значение, с которым устройство работает сейчас";
constexpr const char* Next =
    "Значение, которое устройство примет после перезагрузки; кнопка «Записать» записывает его "
    "в устройство";

const SpokenRow SpokenRows[] = {
    {"btnSearch", "Поиск устройств", "Найти устройства в локальной сети"},
    {"List", "Найденные устройства", "Выберите устройство, чтобы увидеть его параметры"},
    {"Memo4", "Подсказка", nullptr},
    {"Button5", "PING", "Проверить связь с устройством эхо-запросами"},
    {"RichEdit1", "Результат проверки связи", nullptr},
    {"Button1", "Отправить запрос", "Отправить текст запроса устройству и показать его ответ"},
    {"Edit1", "Текст запроса", nullptr},
    {"Edit2", "Ответ устройства", nullptr},
    {"V_MyIP", "IP адрес, текущие параметры", Now},
    {"E_MyIP", "IP адрес после перезагрузки", Next},
    {"V_MyIP_Mask", "Маска подсети, текущие параметры", Now},
    {"E_MyIP_Mask", "Маска подсети после перезагрузки", Next},
    {"V_Gate", "Шлюз, текущие параметры", Now},
    {"E_Gate", "Шлюз после перезагрузки", Next},
    {"DHCPView", "DHCP вкл, текущие параметры", Now},
    {"DHCPEdit", "DHCP вкл после перезагрузки", Next},
    {"IPGLView", "IP Gleaning вкл, текущие параметры", Now},
    {"IPGLEdit", "IP Gleaning вкл после перезагрузки", Next},
    {"AIPView", "AutoIP вкл, текущие параметры", Now},
    {"AIPEdit", "AutoIP вкл после перезагрузки", Next},
    {"NBNSView", "NBNS name, текущие параметры", Now},
    {"NBNSEdit", "NBNS name после перезагрузки", Next},
    {"Button6", "Записать", "Записать в устройство параметры после перезагрузки"},
    // A label that shows a value keeps the value as its name; its description says which.
    {"IPSrcView", "?", "Источник адреса, текущие параметры"},
    {"IPSrcEdit", "?", "Источник адреса после перезагрузки"},
};

class AccessibleNameTest : public ::testing::TestWithParam<SpokenRow>, protected WindowFixture {};

TEST_P(AccessibleNameTest, IsSpokenInTheWindowsLanguage) {
    const SpokenRow& row = GetParam();
    Build();
    QWidget* control = Get<QWidget>(row.control);
    ASSERT_NE(control, nullptr);
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Name), QString::fromUtf8(row.name));
    if (row.description != nullptr) {
        EXPECT_EQ(spoken->text(QAccessible::Description), QString::fromUtf8(row.description));
    }
}

INSTANTIATE_TEST_SUITE_P(Form, AccessibleNameTest, ::testing::ValuesIn(SpokenRows),
                         [](const auto& info) { return std::string(info.param.control); });

// Every interface of the window's tree, depth first.
void EachInterface(QAccessibleInterface* node,
                   const std::function<void(QAccessibleInterface*)>& visit) {
    visit(node);
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* child = node->child(i)) EachInterface(child, visit);
}

bool IsControl(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::EditableText:
        case QAccessible::List:
        case QAccessible::Tree:
        case QAccessible::Table:
            return true;
        default:
            return false;
    }
}

class AccessibilityTreeTest : public ::testing::Test, protected WindowFixture {};

// Walked from the window down, as a screen reader meets it: no control is nameless, and no two
// controls share a name, so that the now and after-reboot columns are never confused.
TEST_F(AccessibilityTreeTest, EveryControlHasANameOfItsOwn) {
    TMainWindow& window = Build();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(root, nullptr);
    QSet<QString> names;
    QSet<QString> reached;
    EachInterface(root, [&](QAccessibleInterface* node) {
        if (!IsControl(node->role())) return;
        const QString name = node->text(QAccessible::Name);
        const QString widget = node->object() ? node->object()->objectName() : QString();
        reached.insert(widget);
        EXPECT_FALSE(name.trimmed().isEmpty()) << widget.toStdString() << " has no name";
        EXPECT_FALSE(names.contains(name))
            << widget.toStdString() << " shares its name " << name.toStdString();
        names.insert(name);
    });
    // The walk reached every control of the table (the value labels are not controls).
    for (const SpokenRow& row : SpokenRows) {
        if (!QString::fromLatin1(row.control).startsWith(QLatin1String("IPSrc"))) {
            EXPECT_TRUE(reached.contains(QString::fromLatin1(row.control))) << row.control;
        }
    }
}

// The group boxes without a caption are named, so that a reader says where the focus went.
TEST_F(AccessibilityTreeTest, CaptionlessGroupsAreNamed) {
    Build();
    for (const char* group : {"GroupBox1", "GroupBox2", "GroupBox3"}) {
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(Get<QWidget>(group));
        ASSERT_NE(spoken, nullptr) << group;
        EXPECT_FALSE(spoken->text(QAccessible::Name).isEmpty()) << group;
    }
}

}  // namespace
}  // namespace kelvaro::testing
