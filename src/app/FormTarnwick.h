#pragma once
// The main window: panels, the five speed buttons, the two text boxes, the work-list grid and
// the two progress bars, wired to the stages of the workflow chain. A click runs the chain on a
// thread of its own (the window keeps painting and answering); the window shows what the chain
// tells it through TWindowView, always on its own thread. The stages live in `TWorkflow`. Child controls are owned by their Qt parents; the
// window owns the workflow and keeps a reference to the rule table, which outlives it.

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/StageView.h"
#include "app/Workflow.h"

class QFrame;
class QPlainTextEdit;
class QProgressBar;
class QTableWidget;
class QToolButton;

namespace tarnwick::app {

class TWindowView;

class TFormTarnwick : public QWidget {
public:
    TFormTarnwick(const import::TRuleTable& rules, const std::string& storeDir, const std::string& applicationTitle,
                  QWidget* parent = nullptr);
    // A chain still running is stopped first and awaited.
    ~TFormTarnwick() override;

    TWorkflow& Workflow() { return *workflow_; }

    // Message boxes go through this hook, always on the window's thread; by default it shows a
    // modal box. Tests and the screenshot tool answer it themselves.
    enum class TBox { Warning, Error };
    std::function<void(TBox box, const QString& caption, const QString& text)> PresentBox;
    // Asked when the window is closed while a chain runs: true stops the chain (the window then
    // closes once it has stopped). By default a question box.
    std::function<bool()> AskStop;
    // Called by the hand-off stage's close, on the window's thread, right before the window closes.
    std::function<void()> BeforeClose;

    // Runs the chain from `stage` on a thread of its own; nothing when a chain runs already.
    void StartChain(TWorkflow::TStage stage);
    bool ChainRunning() const { return chainRunning_; }
    // A stop signal arrived (told on the window's thread): a running chain stops and the program
    // ends with 128 + `signal` once it has; an idle window ends at once.
    void SignalArrived(int signal);

    // The controls, named as the stores' documentation names them.
    // The controls, named as the stores' documentation names them.
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    QFrame* Panel4 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* DeleteFileButton = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QTableWidget* StringGrid1 = nullptr;
    QProgressBar* ProgressBar1Widget = nullptr;
    QProgressBar* ProgressBar2Widget = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TWindowView;

    void FormShow();
    void BuildControls();
    void Connect(QToolButton* button, TWorkflow::TStage stage);
    void DefaultPresentBox(TBox box, const QString& caption, const QString& text);
    bool DefaultAskStop();
    void SetChainControls(bool running);
    void AfterChain();

    // What the running chain shows, told by TWindowView on the window's thread.
    void ShowMemo1Line(const std::string& line);
    void ShowWorkList(const std::vector<import::TWorkItem>& items);
    void ShowItem(const import::TWorkItem& item);
    void ShowProgress(QProgressBar* bar, int max, int position);
    void ShowDownloadWait(bool waiting);
    void Present(TBox box, const std::string& text);

    std::string applicationTitle_;
    std::unique_ptr<TWorkflow> workflow_;
    std::unique_ptr<TWindowView> view_;
    std::thread worker_;
    std::atomic<bool> workerDone_{true};
    bool chainRunning_ = false;
    bool closeAfterChain_ = false;  // the hand-off stage closes the window
    bool closeWhenStopped_ = false; // the clerk closed the window and chose to stop
    int signal_ = 0;                // a stop signal arrived
    bool shownOnce_ = false;
};

}  // namespace tarnwick::app
