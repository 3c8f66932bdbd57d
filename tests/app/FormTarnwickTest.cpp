#include "app/FormTarnwick.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/StoreFixture.h"
#include "platform/RunLock.h"
#include "platform/WindowLock.h"
#include "base/Exception.h"
#include "base/StopRequest.h"

// Font look-ups keep their caches for the life of the process; under the leak checker that is
// not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tarnwick::app {
namespace {

using testing::Exists;
using testing::WriteFile;

QApplication& App() {
    static int argc = 1;
    static char name[] = "tarnwick";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: Qt's own globals may be gone by the time statics are torn down.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

struct TShownBox {
    TFormTarnwick::TBox Box;
    QString Caption, Text;
};

class FormTarnwickTest : public testing::StoreFixture {
protected:
    void SetUp() override {
        App();
        form_ = std::make_unique<TFormTarnwick>(rules_, Store(), "Tarnwick");
        form_->PresentBox = [this](TFormTarnwick::TBox box, const QString& caption, const QString& text) {
            boxes_.push_back({box, caption, text});
        };
        form_->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        form_.reset();
        ClearStopRequest();
    }
    // Waits until the chain running on its thread has ended and the window has shown its end.
    void WaitForChain() {
        for (int i = 0; i < 1000 && form_->ChainRunning(); ++i) QTest::qWait(10);
        ASSERT_FALSE(form_->ChainRunning()) << "the chain did not end";
    }
    // Lets the window run its event loop until `seen` or five seconds passed.
    template <typename Seen>
    bool RunUntil(Seen seen) {
        for (int i = 0; i < 500; ++i) {
            if (seen()) return true;
            QTest::qWait(10);
        }
        return seen();
    }
    void Click(QToolButton* button) {
        button->click();
        WaitForChain();
    }
    // Clicks whatever control lies at the centre of `button` as the window shows it.
    void ClickWhereItLies(QToolButton* button) {
        const QPoint centre = button->mapTo(form_.get(), button->rect().center());
        QWidget* target = form_->childAt(centre);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(form_.get(), centre));
    }

    import::TRuleTable rules_;
    std::unique_ptr<TFormTarnwick> form_;
    std::vector<TShownBox> boxes_;
};

TEST_F(FormTarnwickTest, LaidOutAtItsDesignSizes) {
    TFormTarnwick& f = *form_;
    EXPECT_EQ(f.windowTitle(), "FormTarnwick");
    EXPECT_EQ(f.size(), QSize(698, 472));
    EXPECT_EQ(f.Panel1->geometry(), QRect(0, 0, 698, 49));
    EXPECT_EQ(f.Panel2->geometry(), QRect(0, 49, 698, 94));
    EXPECT_EQ(f.Panel3->geometry(), QRect(0, 143, 698, 329));
    EXPECT_EQ(f.SpeedButton1->geometry(), QRect(16, 8, 80, 34));
    EXPECT_EQ(f.SpeedButton4->geometry(), QRect(96, 8, 80, 34));
    EXPECT_EQ(f.SpeedButton2->geometry(), QRect(208, 8, 80, 34));
    EXPECT_EQ(f.SpeedButton3->geometry(), QRect(304, 8, 80, 34));
    EXPECT_EQ(f.DeleteFileButton->geometry(), QRect(480, 21, 11, 11));
    EXPECT_EQ(f.Panel4->geometry(), QRect(179, 5, 558, 40));  // moved up when shown
    EXPECT_EQ(f.SpeedButton1->text(), QString::fromUtf8("1.資料下載"));
    EXPECT_EQ(f.SpeedButton4->text(), QString::fromUtf8("2.檔案列表"));
    EXPECT_EQ(f.SpeedButton2->text(), QString::fromUtf8("3.資料轉入"));
    EXPECT_EQ(f.SpeedButton3->text(), QString::fromUtf8("4.下傳收銀"));
    EXPECT_EQ(f.DeleteFileButton->text(), ".");
    EXPECT_EQ(f.SpeedButton1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(f.Memo1->width(), 345);
    EXPECT_FALSE(f.Memo1->isReadOnly());
    EXPECT_EQ(f.ProgressBar1Widget->geometry().bottom(), f.Panel3->contentsRect().bottom());
    EXPECT_EQ(f.ProgressBar1Widget->height(), 17);
    EXPECT_EQ(f.ProgressBar2Widget->geometry().bottom() + 1, f.ProgressBar1Widget->geometry().top());
    EXPECT_EQ(f.StringGrid1->columnCount() + 1, 5);
    EXPECT_EQ(f.StringGrid1->verticalHeader()->defaultSectionSize(), 21);
    EXPECT_EQ(f.StringGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(f.StringGrid1->selectionMode(), QAbstractItemView::ContiguousSelection);

    // The covering panel paints over buttons 3 and 4 and the "." button: nothing of them shows.
    const QImage shot = f.grab().toImage();
    const QRgb face = shot.pixel(600, 25);
    for (QToolButton* hidden : {f.SpeedButton2, f.SpeedButton3, f.DeleteFileButton}) {
        const QRect r = hidden->geometry();
        int differing = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) differing += shot.pixel(x, y) != face;
        EXPECT_EQ(differing, 0) << hidden->objectName().toStdString();
    }

    f.resize(900, 472);  // the covering panel stays anchored to all four sides
    EXPECT_EQ(f.Panel4->width(), 558 + 202);
}

// Buttons 3, 4 and "." lie under the covering panel: a click there does nothing.
TEST_F(FormTarnwickTest, OnlyTheFirstTwoButtonsReact) {
    InstallSiblings();
    WriteFile(Download() + "HQ__T__1.XML", "x");
    for (QToolButton* hidden : {form_->SpeedButton2, form_->SpeedButton3, form_->DeleteFileButton}) {
        ClickWhereItLies(hidden);
        EXPECT_TRUE(form_->Memo1->toPlainText().isEmpty()) << hidden->objectName().toStdString();
        EXPECT_TRUE(form_->isVisible());
        EXPECT_TRUE(Exists(Download() + "HQ__T__1.XML"));
    }
    for (QToolButton* TFormTarnwick::*shown : {&TFormTarnwick::SpeedButton1, &TFormTarnwick::SpeedButton4}) {
        SetUp();  // a fresh window
        WriteFile(Download() + "HQ__T__1.XML", "x");
        ClickWhereItLies((*form_).*shown);
        WaitForChain();
        EXPECT_EQ(form_->Workflow().ListedLines().size(), 2u) << ((*form_).*shown)->objectName().toStdString();
        EXPECT_FALSE(Exists(Download() + "HQ__T__1.XML"));
        EXPECT_FALSE(form_->isVisible());  // the hand-off stage closed it
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FormTarnwickTest, AFailurePresentsTheErrorBoxAndKeepsTheWindowOpen) {
    WriteFile(Download() + "HQ__MEMBER__1.XML", "m");
    WriteFile(Download() + "HQ__PRODUCT__2.XML", "p");
    rules_.Add("MEMBER", [](import::TImportContext& c) {
        c.View.FileProgress().SetMax(4);
        c.View.FileProgress().SetPosition(3);
    });
    rules_.Add("PRODUCT", [](import::TImportContext&) { throw Exception("資料庫錯誤"); });
    Click(form_->SpeedButton4);

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Box, TFormTarnwick::TBox::Error);
    EXPECT_EQ(boxes_[0].Caption, "Tarnwick");
    EXPECT_EQ(boxes_[0].Text, QString::fromUtf8("資料庫錯誤."));
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(Exists(Download() + "HQ__MEMBER__1.XML"));
    EXPECT_EQ(form_->windowTitle(), "Total 2 files upload Success..!");
    // The grid as far as the walk got: both rows taken up, the done one yellow, the failed one red.
    QTableWidget* grid = form_->StringGrid1;
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->verticalHeaderItem(1)->text(), "*");
    EXPECT_EQ(grid->item(1, 2)->text(), "PRODUCT");
    EXPECT_EQ(grid->item(0, 0)->background().color(), QColor(255, 255, 0));
    EXPECT_EQ(grid->item(1, 0)->background().color(), QColor(255, 160, 160));
    EXPECT_EQ(grid->columnWidth(0), 400);
    EXPECT_EQ(grid->verticalHeader()->width(), 30);
    EXPECT_EQ(form_->ProgressBar1Widget->value(), 3);
    EXPECT_EQ(form_->Memo2->toPlainText(), "MEMBER\nPRODUCT");
}

TEST_F(FormTarnwickTest, AMissingFolderShowsTheWarningBoxOnly) {
    std::filesystem::remove(Download());
    Click(form_->SpeedButton4);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Box, TFormTarnwick::TBox::Warning);
    EXPECT_EQ(boxes_[0].Caption, "Warning");
    EXPECT_EQ(boxes_[0].Text, QString::fromUtf8("[download]資料夾不存在..!"));
    EXPECT_TRUE(form_->isVisible());
}

// While another process runs an import of the store, a click shows a warning box and touches
// nothing; the window stays open for a later click.
TEST_F(FormTarnwickTest, AnotherImportRunningShowsAWarningBox) {
    InstallSibling("lantrel", "Lantrel.exe");
    WriteFile(Download() + "HQ__T__1.XML", "x");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        platform::TRunLock lock(form_->Workflow().RunLockPath());
        [[maybe_unused]] ssize_t n = ::write(ready[1], lock.Held() ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');

    ClickWhereItLies(form_->SpeedButton4);
    WaitForChain();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Box, TFormTarnwick::TBox::Warning);
    EXPECT_EQ(boxes_[0].Caption, "Warning");
    EXPECT_TRUE(boxes_[0].Text.startsWith("Another import is running (process " + QString::number(holder)))
        << boxes_[0].Text.toStdString();
    EXPECT_TRUE(form_->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(Exists(Download() + "HQ__T__1.XML"));
    EXPECT_TRUE(form_->isVisible());
}

// A name with a line break, or bytes that are not UTF-8, is shown escaped in Memo1 and still
// imported and deleted as the file it is.
TEST_F(FormTarnwickTest, OddNamesInMemo1StillNameTheirFiles) {
    InstallSibling("lantrel", "Lantrel.exe");
    const std::vector<std::string> names{"HQ__T__a\nb.XML", "HQ__T__\xff.XML"};
    for (const std::string& name : names) WriteFile(Download() + name, "x");
    std::vector<std::string> imported;
    rules_.Add("T", [&](import::TImportContext& c) { imported.push_back(c.Path); });
    Click(form_->SpeedButton4);

    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(imported, (std::vector<std::string>{Download() + names[0], Download() + names[1]}));
    EXPECT_TRUE(form_->Memo1->toPlainText().startsWith(QString::fromStdString(Download() + "HQ__T__a\\nb.XML\n")))
        << form_->Memo1->toPlainText().toStdString();
    EXPECT_TRUE(std::filesystem::is_empty(Download()));
}

// A broken file, then the folder fixed and a second click in the same window: each file now in
// the folder is imported once, and the second chain shows only its own lines and boxes.
TEST_F(FormTarnwickTest, ARetryInTheSameWindowImportsEachFileOnce) {
    InstallSibling("lantrel", "Lantrel.exe");
    WriteFile(Download() + "HQ__MEMBER__1.XML", "m");
    WriteFile(Download() + "HQ__PRODUCT__x.XML", "garbage");
    std::vector<std::string> imported;
    rules_.Add("MEMBER", [&](import::TImportContext& c) { imported.push_back(c.Path); });
    rules_.Add("PRODUCT", [](import::TImportContext& c) {
        throw Exception(std::filesystem::exists(c.Path) ? "broken file" : "Cannot open file " + c.Path);
    });
    Click(form_->SpeedButton4);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Text, "broken file.");
    EXPECT_EQ(form_->StringGrid1->item(1, 0)->background().color(), QColor(255, 160, 160));  // failed
    EXPECT_TRUE(form_->SpeedButton4->isEnabled());

    std::filesystem::remove(Download() + "HQ__PRODUCT__x.XML");
    imported.clear();
    Click(form_->SpeedButton4);
    EXPECT_EQ(boxes_.size(), 1u) << boxes_.back().Text.toStdString();
    EXPECT_EQ(imported, (std::vector<std::string>{Download() + "HQ__MEMBER__1.XML"}));
    EXPECT_TRUE(std::filesystem::is_empty(Download()));
    EXPECT_FALSE(form_->isVisible());  // handed off and closed
}

// While a chain runs the window paints: the row in hand is yellow and the record bar moves
// before the rule ends, and the two buttons are inactive.
TEST_F(FormTarnwickTest, RowsTurnYellowAndTheBarsMoveWhileTheChainRuns) {
    InstallSibling("lantrel", "Lantrel.exe");
    WriteFile(Download() + "HQ__MEMBER__1.XML", "m");
    std::atomic<bool> seen{false};
    rules_.Add("MEMBER", [&](import::TImportContext& c) {
        c.View.FileProgress().SetMax(100);
        for (int i = 1; i <= 100 && !seen; ++i) {
            c.View.FileProgress().SetPosition(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    form_->SpeedButton4->click();
    EXPECT_FALSE(form_->SpeedButton1->isEnabled());
    EXPECT_FALSE(form_->SpeedButton4->isEnabled());
    const bool painted = RunUntil([&] {
        const QTableWidgetItem* cell = form_->StringGrid1->rowCount() > 0 ? form_->StringGrid1->item(0, 0) : nullptr;
        return cell != nullptr && cell->background().color() == QColor(255, 255, 0) &&
               form_->ProgressBar1Widget->value() > 0 && form_->ProgressBar1Widget->maximum() == 100;
    });
    seen = true;
    EXPECT_TRUE(painted);
    EXPECT_TRUE(form_->ChainRunning() || !form_->isVisible());
    WaitForChain();
}

// While the download program's window exists, the window says that it waits for it; the text
// goes once the wait ends.
TEST_F(FormTarnwickTest, TheDownloadWaitIsSaid) {
    InstallSibling("lantrel", "Lantrel.exe");
    platform::TWindowClassLock download(Store(), "TFormScrivel");
    ASSERT_TRUE(download.Held());
    form_->SpeedButton1->click();
    QProgressBar* bar = form_->ProgressBar1Widget;
    EXPECT_TRUE(RunUntil([&] { return bar->isTextVisible() && bar->text().contains("Waiting for the download program"); }))
        << bar->text().toStdString();
    download.Release();
    WaitForChain();
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_TRUE(boxes_.empty());
}

// Closing the window while a chain runs asks; "no" lets it run, "stop" rolls back, keeps the
// files, starts no hand-off and closes the window once the chain has stopped.
TEST_F(FormTarnwickTest, AClosingDuringAChainAsksAndStops) {
    InstallSibling("lantrel", "Lantrel.exe");
    WriteFile(Download() + "HQ__MEMBER__1.XML", "m");
    std::atomic<bool> inRule{false};
    rules_.Add("MEMBER", [&](import::TImportContext&) {
        inRule = true;
        for (int i = 0; i < 1000; ++i) {  // a record at a time, as the transfer steps check
            ThrowIfStopRequested();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int asked = 0;
    bool answer = false;
    form_->AskStop = [&] {
        ++asked;
        return answer;
    };
    form_->SpeedButton4->click();
    ASSERT_TRUE(RunUntil([&] { return inRule.load(); }));
    form_->close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(form_->ChainRunning());

    answer = true;
    form_->close();
    EXPECT_EQ(asked, 2);
    WaitForChain();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().Text.toStdString();
    EXPECT_EQ(form_->Workflow().LastEnd().Result, "stopped");
    EXPECT_NE(form_->Workflow().LastEnd().Message.find("Stopped by the clerk"), std::string::npos);
    EXPECT_TRUE(Exists(Download() + "HQ__MEMBER__1.XML"));
    EXPECT_FALSE(HandedOff());
}

// A stop signal while a chain runs: the chain stops (files kept, no hand-off, "stopped" naming
// the signal) and the event loop ends with 128 + the signal; in an idle window at once.
TEST_F(FormTarnwickTest, AStopSignalEndsABusyAndAnIdleWindow) {
    InstallSibling("lantrel", "Lantrel.exe");
    WriteFile(Download() + "HQ__MEMBER__1.XML", "m");
    std::atomic<bool> inRule{false};
    rules_.Add("MEMBER", [&](import::TImportContext&) {
        inRule = true;
        for (int i = 0; i < 1000; ++i) {
            ThrowIfStopRequested();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    form_->SpeedButton4->click();
    ASSERT_TRUE(RunUntil([&] { return inRule.load(); }));
    QTimer::singleShot(0, form_.get(), [this] { form_->SignalArrived(SIGTERM); });
    EXPECT_EQ(QApplication::exec(), 128 + SIGTERM);
    EXPECT_FALSE(form_->ChainRunning());
    EXPECT_EQ(form_->Workflow().LastEnd().Result, "stopped");
    EXPECT_NE(form_->Workflow().LastEnd().Message.find("Stopped by SIGTERM"), std::string::npos);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(Exists(Download() + "HQ__MEMBER__1.XML"));
    EXPECT_FALSE(HandedOff());

    ClearStopRequest();
    SetUp();  // a fresh, idle window
    QTimer::singleShot(0, form_.get(), [this] { form_->SignalArrived(SIGINT); });
    EXPECT_EQ(QApplication::exec(), 128 + SIGINT);
}

}  // namespace
}  // namespace tarnwick::app
