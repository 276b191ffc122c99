#include "TMainWindow.h"

#include <QEvent>
#include <QFont>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <cstdio>
#include <optional>

#include "Broadcast.h"
#include "ConfigWrite.h"
#include "DeviceSearch.h"
#include "ExceptionDisplay.h"
#include "FormLook.h"
#include "JournalWarning.h"
#include "PendingSearch.h"
#include "SocketLibraryUse.h"
#include "StartupPhases.h"
#include "Transaction.h"

using namespace kelvaro;

namespace {

constexpr int HintPage = 0;
constexpr int WorkPage = 2;

// The selected row of the device list is highlighted only while the list has the focus, so that
// the device shown after a search does not look like the focused control.
class FocusOnlySelectionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* view = qobject_cast<const QWidget*>(parent());
        if (view != nullptr && !view->hasFocus()) option->state &= ~QStyle::State_Selected;
    }
};

class RepaintOnFocusChange : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
        // Focus can leave the list while it is being destroyed, when it is no longer a scroll
        // area: qobject_cast sees that, a static cast would not.
        if (auto* list = qobject_cast<QAbstractScrollArea*>(watched)) list->viewport()->update();
        return false;
    }
};

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

}  // namespace

TMainWindow::TMainWindow(QWidget* owner, Platform& platform) : QWidget(owner), platform_(platform) {
    BuildForm();
    actSearchExecute(this);
}

TMainWindow::TMainWindow(QWidget* owner, Platform& platform, PendingSearch& search)
    : QWidget(owner), platform_(platform) {
    writer_.Searching();
    BuildForm();
    // The list of a new window is empty, as actSearchExecute makes it before it searches.
    const int stored = search.Collect(DeviceTable, DeviceInterfaces);
    for (int slot = 0; slot < stored; ++slot) AddDeviceItem(slot);
    ShowSearchResult();
}

void TMainWindow::BuildForm() {
    setupUi(this);

    // Dialog frame: fixed size, title bar with the system menu and the close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(735, 345);

    // The program makes this the application's font before the window is built
    // (UseFormFontForApplication); set here too, the window looks the same wherever it is made.
    setFont(FormBaseFont());
    const QFont small = FormFont(SansSerifFamilies(), 11);
    for (QWidget* field : {static_cast<QWidget*>(E_MyIP), static_cast<QWidget*>(E_MyIP_Mask),
                           static_cast<QWidget*>(E_Gate), static_cast<QWidget*>(V_MyIP),
                           static_cast<QWidget*>(V_MyIP_Mask), static_cast<QWidget*>(V_Gate),
                           static_cast<QWidget*>(NBNSView), static_cast<QWidget*>(NBNSEdit),
                           static_cast<QWidget*>(RichEdit1)})
        field->setFont(small);
    WarningLabel->setFont(FormFont(ArialFamilies(), 16, true, true));
    SetTextColour(WarningLabel, Qt::blue);
    WPLabel->setFont(FormFont(ArialFamilies(), 16, true));
    SetTextColour(WPLabel, Qt::red);
    // It fills its background with the button face, whatever colour the palette gives that.
    WPLabel->setBackgroundRole(QPalette::Button);

    // Pages fill the page control's display area, 430 x 315.
    PageControl1->setContentsMargins(4, 6, 4, 4);

    for (QWidget* hidden : {static_cast<QWidget*>(IPSrcLabel), static_cast<QWidget*>(IPSrcView),
                            static_cast<QWidget*>(IPSrcEdit), static_cast<QWidget*>(DHCPLabel),
                            static_cast<QWidget*>(IPGLLabel), static_cast<QWidget*>(AIPLabel),
                            static_cast<QWidget*>(NBNSLabel), static_cast<QWidget*>(WarningLabel),
                            static_cast<QWidget*>(WPLabel), static_cast<QWidget*>(DHCPEdit),
                            static_cast<QWidget*>(DHCPView), static_cast<QWidget*>(NBNSView),
                            static_cast<QWidget*>(NBNSEdit), static_cast<QWidget*>(IPGLView),
                            static_cast<QWidget*>(IPGLEdit), static_cast<QWidget*>(AIPView),
                            static_cast<QWidget*>(AIPEdit)})
        hidden->setVisible(false);

    List->setItemDelegate(new FocusOnlySelectionDelegate(List));
    List->installEventFilter(new RepaintOnFocusChange(List));
    List->header()->setStretchLastSection(true);

    BindHandlers();
    btnSearch->setFocus();
    phases::Mark("form");
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::BindHandlers() {
    connect(btnSearch, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { actSearchExecute(btnSearch); }); });
    connect(Button6, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { actSaveExecute(Button6); }); });
    connect(Button5, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button5Click(Button5); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(Button1); }); });
    // One call per item whose selection changed: every deselection first, then the selection.
    connect(List->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                RunGuarded([&] {
                    for (const QModelIndex& index : deselected.indexes())
                        DataToScreen(List, List->topLevelItem(index.row()), false);
                    for (const QModelIndex& index : selected.indexes())
                        DataToScreen(List, List->topLevelItem(index.row()), true);
                });
            });
}

void TMainWindow::actSearchExecute(QObject* /*Sender*/) {
    List->clearSelection();
    if (List->topLevelItemCount() > 0) List->clear();

    SocketLibraryUse use(platform_.sockets);
    writer_.Searching();
    CollectDevices(
        platform_, DeviceTable, [this](int slot) { AddDeviceItem(slot); }, &DeviceInterfaces);
    ShowSearchResult();
}

void TMainWindow::AddDeviceItem(int slot) {
    auto* item = new QTreeWidgetItem(List);
    item->setText(0, QString::fromLatin1(FormatDeviceCaption(DeviceTable[slot])));
}

void TMainWindow::ShowSearchResult() {
    ClearDeviceView();
    if (List->topLevelItemCount() > 0) {
        PageControl1->setCurrentIndex(WorkPage);
        // Selected but not current: the focus stays where it is.
        List->selectionModel()->select(
            List->model()->index(0, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ShowDeviceRecord(DeviceTable[0]);
    } else {
        PageControl1->setCurrentIndex(HintPage);
    }
}

void TMainWindow::actSaveExecute(QObject* /*Sender*/) {
    const QList<QTreeWidgetItem*> selected = List->selectedItems();
    const int slot = selected.isEmpty() ? -1 : List->indexOfTopLevelItem(selected.first());
    if (slot < 0 || slot >= static_cast<int>(DeviceTable.size())) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Select device!"));
        return;
    }
    ConfigDatagram request = MakeConfigRequest(DeviceTable[slot]);
    if (ReadParameterEdits(request) != 0) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Retype parameters!"));
        return;
    }
    // Sent once with no check and no answer awaited, as the window always has, and journalled
    // before it leaves so that it can be undone; an address another listed device holds is
    // refused before anything is sent. A journal that cannot be written does not stop the
    // write: it is reported on stderr, and once the write has left, the person is warned that
    // it cannot be undone.
    std::vector<write::ListedDevice> listed;
    for (int i = 0; i < List->topLevelItemCount() && i < static_cast<int>(DeviceTable.size()); ++i)
        listed.push_back({DeviceTable[i], DeviceInterfaces[i]});
    const write::WindowWriteResult done =
        writer_.Write(platform_, listed, static_cast<std::size_t>(slot), request);
    if (done.status == write::WriteStatus::AddressConflict) {
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("Address %1 is held by device %2%3!")
                                 .arg(QString::fromStdString(FormatAddress(done.address)),
                                      QString::fromStdString(FormatMacAddress(*done.otherMac)),
                                      done.reason == write::Reason::HeldAfterReboot
                                          ? QStringLiteral(" after its reboot")
                                          : QString()));
        return;
    }
    const std::string& why = writer_.JournalProblem();
    if (!why.empty())
        std::fprintf(stderr, "kelvaro: %s; the write goes ahead unjournalled\n", why.c_str());
    if (done.write.send.sent > 0 && !done.write.journalled) WarnUnjournalledWrite(this, why);
}
