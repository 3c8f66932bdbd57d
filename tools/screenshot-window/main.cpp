// Shows the main window on a store folder, clicks "2.檔案列表" with a rule table that writes
// nothing, and saves a picture of the window: the client area inside a plain frame with the
// caption drawn in, at the outer design size. By default the picture shows the window as the
// hand-off stage is about to close it; with --during, in the middle of the import (the second
// row in hand, its record bar half way), each rule stepping its record bar slowly.
//
//   tarnwick-screenshot STORE OUT.png [--during]

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QTableWidget>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include "app/FormTarnwick.h"
#include "import/RuleTable.h"
#include "import/WorkList.h"

namespace {

bool SavePicture(tarnwick::app::TFormTarnwick& form, const QString& out) {
    const QPixmap client = form.grab();
    constexpr int kBorder = 4, kTitle = 23;
    QImage picture(client.width() + 2 * kBorder, client.height() + kTitle + kBorder, QImage::Format_RGB32);
    picture.fill(QColor(212, 208, 200));
    QPainter painter(&picture);
    painter.fillRect(kBorder - 1, kBorder - 1, picture.width() - 2 * kBorder + 2, kTitle - kBorder, QColor(10, 36, 106));
    QFont captionFont = painter.font();
    captionFont.setBold(true);
    captionFont.setPixelSize(12);
    painter.setFont(captionFont);
    painter.setPen(Qt::white);
    painter.drawText(QRect(kBorder + 4, kBorder - 1, picture.width(), kTitle - kBorder), Qt::AlignVCenter | Qt::AlignLeft,
                     form.windowTitle());
    painter.drawPixmap(kBorder, kTitle, client);
    painter.end();
    return picture.save(out, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    const bool during = argc == 4 && std::string(argv[3]) == "--during";
    if (argc != 3 && !during) {
        std::cerr << "usage: tarnwick-screenshot STORE OUT.png [--during]\n";
        return 64;
    }
    QApplication application(argc, argv);
    const std::string store = argv[1];
    const QString out = QString::fromLocal8Bit(argv[2]);
    tarnwick::import::TRuleTable rules;  // without --during no rule: every row is passed over
    if (during) {
        std::set<std::string> tables;
        for (const auto& entry : std::filesystem::directory_iterator(store + "/download"))
            tables.insert(tarnwick::import::SplitFileName(entry.path().filename().string()).TableName);
        for (const std::string& table : tables)
            rules.Add(table, [](tarnwick::import::TImportContext& c) {
                c.View.FileProgress().SetMax(200);
                for (int record = 1; record <= 200; ++record) {
                    c.View.FileProgress().SetPosition(record);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
    }
    tarnwick::app::TFormTarnwick form(rules, store.back() == '/' ? store : store + "/", "Tarnwick");
    form.PresentBox = [](auto, const QString& caption, const QString& text) {
        std::cerr << caption.toStdString() << ": " << text.toStdString() << '\n';
    };
    bool saved = false;
    if (!during) form.BeforeClose = [&] { saved = SavePicture(form, out); };
    form.show();
    QApplication::processEvents();
    form.SpeedButton4->click();
    while (form.ChainRunning()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (during && !saved && form.StringGrid1->rowCount() > 1 &&
            form.StringGrid1->verticalHeaderItem(1)->text() == "*" && form.ProgressBar1Widget->value() >= 100)
            saved = SavePicture(form, out);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QApplication::processEvents();
    if (!saved) {
        std::cerr << "tarnwick-screenshot: the window never showed what was asked\n";
        return 1;
    }
    std::cout << "tarnwick-screenshot: saved " << out.toStdString() << '\n';
    return 0;
}
