#include "app/FormTarnwick.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/AppText.h"
#include "app/WindowView.h"
#include "base/StopRequest.h"
#include "import/WorkList.h"
#include "base/Text.h"

namespace tarnwick::app {

namespace {

// Design values of the window, in pixels.
constexpr int kClientWidth = 698;
constexpr int kClientHeight = 472;  // outer 706 x 499 less the frame and the title bar
constexpr int kTopBarHeight = 49;
constexpr int kBottomPanelHeight = 329;
constexpr int kMemo1Width = 345;
constexpr int kProgressHeight = 17;
constexpr int kGridRowHeight = 21;
constexpr QRect kPanel4Design{179, 30, 558, 40};
constexpr int kPanel4ShownTop = 5;
constexpr int kDefaultColWidth = 64;  // the grid's column width until a work list sets its own

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont DesignFont(const char* family) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(11);  // 8 point on the stores' 96 dpi screens
    return font;
}

QFrame* MakePanel(QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    // A panel paints its own face, so what lies under it (the covered buttons) stays hidden.
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Button);
    return panel;
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* caption, QRect geometry) {
    auto* button = new QToolButton(parent);
    button->setText(QString::fromUtf8(caption));
    button->setGeometry(geometry);
    button->setFocusPolicy(Qt::NoFocus);  // acts on a mouse click only
    return button;
}

QPlainTextEdit* MakeMemo(QWidget* parent) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return memo;
}

QProgressBar* MakeProgressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setFixedHeight(kProgressHeight);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

// The active cell's text is drawn bold.
class TActiveCellBold : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
        if (view != nullptr && view->currentIndex() == index) option->font.setBold(true);
    }
};

}  // namespace

TFormTarnwick::TFormTarnwick(const import::TRuleTable& rules, const std::string& storeDir,
                             const std::string& applicationTitle, QWidget* parent)
    : QWidget(parent), applicationTitle_(applicationTitle) {
    setWindowTitle(Q(kMainCaption));
    setFont(DesignFont("MS Sans Serif"));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    BuildControls();
    resize(kClientWidth, kClientHeight);
    view_ = std::make_unique<TWindowView>(*this);
    workflow_ = std::make_unique<TWorkflow>(*view_, rules, storeDir);
    PresentBox = [this](TBox box, const QString& caption, const QString& text) { DefaultPresentBox(box, caption, text); };
    AskStop = [this] { return DefaultAskStop(); };
    Connect(SpeedButton1, &TWorkflow::SpeedButton1Click);
    Connect(SpeedButton4, &TWorkflow::SpeedButton4Click);
    Connect(SpeedButton2, &TWorkflow::SpeedButton2Click);
    Connect(SpeedButton3, &TWorkflow::SpeedButton3Click);
    Connect(DeleteFileButton, &TWorkflow::DeleteFileButtonClick);
}

TFormTarnwick::~TFormTarnwick() {
    if (!worker_.joinable()) return;
    if (!workerDone_) {
        RequestStop(kStopByUser);
        // Boxes the chain waits on are answered meanwhile (the loop below runs their calls).
        while (!workerDone_) {
            while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (worker_.joinable()) worker_.join();
}

void TFormTarnwick::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = MakePanel(this);
    Panel1->setFixedHeight(kTopBarHeight);
    SpeedButton1 = MakeSpeedButton(Panel1, "1.資料下載", {16, 8, 80, 34});
    SpeedButton4 = MakeSpeedButton(Panel1, "2.檔案列表", {96, 8, 80, 34});
    SpeedButton2 = MakeSpeedButton(Panel1, "3.資料轉入", {208, 8, 80, 34});
    SpeedButton3 = MakeSpeedButton(Panel1, "4.下傳收銀", {304, 8, 80, 34});
    DeleteFileButton = MakeSpeedButton(Panel1, ".", {480, 21, 11, 11});
    DeleteFileButton->setAutoRaise(true);  // flat
    Panel4 = MakePanel(Panel1);
    Panel4->setGeometry(kPanel4Design);
    Panel1->installEventFilter(this);  // keeps Panel4 anchored to all four sides
    layout->addWidget(Panel1);

    Panel2 = MakePanel(this);
    auto* memos = new QHBoxLayout(Panel2);
    memos->setContentsMargins(0, 0, 0, 0);
    memos->setSpacing(0);
    Memo1 = MakeMemo(Panel2);
    Memo1->setFixedWidth(kMemo1Width);
    Memo2 = MakeMemo(Panel2);
    memos->addWidget(Memo1);
    memos->addWidget(Memo2, 1);
    layout->addWidget(Panel2, 1);

    Panel3 = MakePanel(this);
    Panel3->setFixedHeight(kBottomPanelHeight);
    auto* bottom = new QVBoxLayout(Panel3);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    StringGrid1 = new QTableWidget(0, 4, Panel3);
    StringGrid1->setFont(DesignFont("Tahoma"));
    StringGrid1->setItemDelegate(new TActiveCellBold(StringGrid1));
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    StringGrid1->setShowGrid(true);
    StringGrid1->setWordWrap(false);
    StringGrid1->setTextElideMode(Qt::ElideNone);  // long paths are clipped at the cell edge
    StringGrid1->setHorizontalHeaderLabels({QString(), QString(), QString(), QString()});
    StringGrid1->horizontalHeader()->setFixedHeight(kGridRowHeight);
    StringGrid1->horizontalHeader()->setHighlightSections(false);
    StringGrid1->verticalHeader()->setMinimumSectionSize(1);
    StringGrid1->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StringGrid1->verticalHeader()->setHighlightSections(false);
    StringGrid1->verticalHeader()->setFixedWidth(kDefaultColWidth);
    for (int col = 0; col < StringGrid1->columnCount(); ++col)
        StringGrid1->setColumnWidth(col, kDefaultColWidth);
    ProgressBar2Widget = MakeProgressBar(Panel3);
    ProgressBar1Widget = MakeProgressBar(Panel3);
    bottom->addWidget(StringGrid1, 1);
    bottom->addWidget(ProgressBar2Widget);
    bottom->addWidget(ProgressBar1Widget);
    layout->addWidget(Panel3);

    Panel1->setObjectName("Panel1");
    Panel2->setObjectName("Panel2");
    Panel3->setObjectName("Panel3");
    Panel4->setObjectName("Panel4");
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton4->setObjectName("SpeedButton4");
    SpeedButton2->setObjectName("SpeedButton2");
    SpeedButton3->setObjectName("SpeedButton3");
    DeleteFileButton->setObjectName("DeleteFileButton");
    Memo1->setObjectName("Memo1");
    Memo2->setObjectName("Memo2");
    StringGrid1->setObjectName("StringGrid1");
    ProgressBar1Widget->setObjectName("ProgressBar1");
    ProgressBar2Widget->setObjectName("ProgressBar2");
}

void TFormTarnwick::Connect(QToolButton* button, TWorkflow::TStage stage) {
    QObject::connect(button, &QToolButton::clicked, this, [this, stage] { StartChain(stage); });
}

// The outermost click entry runs on the worker: Click presents every failure, so none leaves
// the thread. A click while a chain runs does nothing (the buttons are inactive meanwhile).
// Every chain starts with empty text boxes: its Memo1 lines are the paths it finds itself.
void TFormTarnwick::StartChain(TWorkflow::TStage stage) {
    if (chainRunning_ || closeAfterChain_ || signal_ != 0) return;
    if (worker_.joinable()) worker_.join();
    Memo1->clear();
    Memo2->clear();
    closeAfterChain_ = false;
    SetChainControls(true);
    workerDone_ = false;
    worker_ = std::thread([this, stage] {
        workflow_->Click(stage);
        view_->Flush();
        QMetaObject::invokeMethod(this, [this] { AfterChain(); }, Qt::QueuedConnection);
        workerDone_ = true;
    });
}

void TFormTarnwick::SetChainControls(bool running) {
    chainRunning_ = running;
    for (QToolButton* button : {SpeedButton1, SpeedButton4, SpeedButton2, SpeedButton3, DeleteFileButton})
        button->setEnabled(!running);
    Memo1->setReadOnly(running);
    Memo2->setReadOnly(running);
}

void TFormTarnwick::AfterChain() {
    if (worker_.joinable()) worker_.join();
    SetChainControls(false);
    ShowDownloadWait(false);
    if (signal_ != 0) {
        QCoreApplication::exit(128 + signal_);
        return;
    }
    if (closeAfterChain_) {
        if (BeforeClose) BeforeClose();
        close();
        return;
    }
    if (closeWhenStopped_) close();
}

void TFormTarnwick::SignalArrived(int signal) {
    RequestStop(signal);
    if (signal_ == 0) signal_ = signal;
    // A box the chain waits on is answered, so that the chain can notice the stop.
    while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    if (!chainRunning_) QCoreApplication::exit(128 + signal_);
}

// Closing while a chain runs asks first; the window closes once the chain has stopped.
void TFormTarnwick::closeEvent(QCloseEvent* event) {
    if (!chainRunning_) {
        event->accept();
        return;
    }
    event->ignore();
    if (closeWhenStopped_ || signal_ != 0) return;
    if (AskStop()) {
        closeWhenStopped_ = true;
        RequestStop(kStopByUser);
    }
}

bool TFormTarnwick::DefaultAskStop() {
    QMessageBox question(QMessageBox::Question, Q(applicationTitle_),
                         QStringLiteral("An import is running. Stop it and close?\n\nThe open transaction is rolled "
                                        "back; the files stay in download/ for the next run."),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    return question.exec() == QMessageBox::Yes;
}

void TFormTarnwick::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    }
    FormShow();
}

// The covering panel moves up over buttons 3 and 4 and the "." button: only "1.資料下載" and
// "2.檔案列表" can be clicked; the other stages are reached through the chain.
void TFormTarnwick::FormShow() {
    Panel4->move(Panel4->x(), kPanel4ShownTop);
    Panel4->raise();
}

bool TFormTarnwick::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel1 && event->type() == QEvent::Resize) {
        const int rightGap = kClientWidth - kPanel4Design.right() - 1;  // negative: past the edge
        Panel4->resize(Panel1->width() - Panel4->x() - rightGap, Panel4->height());
    }
    return QWidget::eventFilter(watched, event);
}

// A path the text box cannot show as it is (a line break or another control character in the
// name, bytes that are not UTF-8) is shown escaped.
void TFormTarnwick::ShowMemo1Line(const std::string& line) { Memo1->appendPlainText(Q(PrintableName(line))); }

// The grid shows the work list: row 0 is the table's column header, column 0 its row header, so
// both stay fixed while the rest scrolls. Memo2 gets every row's table name.
void TFormTarnwick::ShowWorkList(const std::vector<import::TWorkItem>& items) {
    static constexpr int kColWidths[] = {30, 400, 100, 100, 200};
    if (!items.empty()) {
        StringGrid1->verticalHeader()->setFixedWidth(kColWidths[0]);
        for (int col = 1; col < 5; ++col) StringGrid1->setColumnWidth(col - 1, kColWidths[col]);
    }
    StringGrid1->setRowCount(static_cast<int>(items.size()));
    for (const import::TWorkItem& item : items) {
        StringGrid1->setVerticalHeaderItem(item.Row - 1, new QTableWidgetItem(Q(import::CellText(item, 0))));
        for (int col = 1; col < 5; ++col)
            StringGrid1->setItem(item.Row - 1, col - 1, new QTableWidgetItem(Q(import::CellText(item, col))));
        Memo2->appendPlainText(Q(item.Table));
    }
}

// A row reached turns yellow (a failed one light red) and is scrolled into view.
void TFormTarnwick::ShowItem(const import::TWorkItem& item) {
    const int row = item.Row - 1;
    if (row < 0 || row >= StringGrid1->rowCount()) return;
    if (QTableWidgetItem* header = StringGrid1->verticalHeaderItem(row)) header->setText(Q(import::CellText(item, 0)));
    import::TColor c;
    if (import::RowColour(item, c))
        for (int col = 0; col < StringGrid1->columnCount(); ++col)
            if (QTableWidgetItem* cell = StringGrid1->item(row, col)) cell->setBackground(QColor(c.Red, c.Green, c.Blue));
    if (item.State == import::TWorkState::Importing || item.State == import::TWorkState::Failed)
        StringGrid1->scrollToItem(StringGrid1->item(row, 0));
}

// The widget would drop a position outside its range, and shows a busy bar for a range of 0 to 0.
void TFormTarnwick::ShowProgress(QProgressBar* bar, int max, int position) {
    max = std::max(max, 0);
    bar->setRange(0, max == 0 ? 1 : max);
    bar->setValue(std::clamp(position, 0, max));
}

// While the download program works, the record bar says that the window waits for it.
void TFormTarnwick::ShowDownloadWait(bool waiting) {
    ProgressBar1Widget->setTextVisible(waiting);
    ProgressBar1Widget->setFormat(waiting ? QStringLiteral("Waiting for the download program to finish...") : QString());
    ProgressBar1Widget->setAlignment(Qt::AlignCenter);
}

void TFormTarnwick::Present(TBox box, const std::string& text) {
    PresentBox(box, box == TBox::Warning ? Q(kWarningCaption) : Q(applicationTitle_), Q(text));
}

void TFormTarnwick::DefaultPresentBox(TBox box, const QString& caption, const QString& text) {
    QMessageBox message(box == TBox::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption, text,
                        QMessageBox::Ok);
    if (QAbstractButton* ok = message.button(QMessageBox::Ok)) ok->setText(QStringLiteral("OK"));
    message.exec();
}

}  // namespace tarnwick::app
