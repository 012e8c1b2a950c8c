// Drives Take Converter's window like a user would: lists the timelines given on the
// command line, presses "Start Batch Processing" and waits until the batch is done.
// Exits 0 when every timeline and the whole batch end "Done" without errors, 1 otherwise.
// The window keeps its state in a settings folder of its own for the run, so that neither
// the timelines a user left listed are converted nor the user's list is replaced.
//   take_converter_sample_run timeline.zSettings...
#include "Export_Manager.h"
#include "Program_Names.h"
#include "Shared_Meta_Types.h"
#include "Take_Converter.h"
#include "Take_Converter_Form.h"
#include "Take_Converter_Startup.h"
#include "Take_Converter_Worker.h"
#include "zLogger.h"

#include <QApplication>
#include <QPushButton>
#include <QProgressBar>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int Poll_Interval_Ms = 50;
constexpr int Exporter_Wait_Ms = 60000;

zLogger& Process_Logger() {
    static zLogger logger(Program_Title);
    return logger;
}

bool Done_Without_Errors(const QString& state) {
    return state.startsWith(QLatin1String("Done (took: "));
}

// The text of each timeline's row bar and of the overall bar.
bool Report(const Take_Converter& window) {
    const Ui_Take_ConverterClass* ui = window.Form();
    bool done = ui->tableWidget->rowCount() > 0;
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        const auto* bar = qobject_cast<const QProgressBar*>(ui->tableWidget->cellWidget(row, 1));
        const QString name = ui->tableWidget->item(row, 0) ? ui->tableWidget->item(row, 0)->text() : QString();
        const QString state = bar ? bar->format() : QString();
        std::printf("%s: %s\n", name.toUtf8().constData(), state.toUtf8().constData());
        done = done && Done_Without_Errors(state);
    }
    std::printf("Batch: %s\n", ui->progressBar->format().toUtf8().constData());
    return done && Done_Without_Errors(ui->progressBar->format());
}

}  // namespace

int main(int argc, char** argv) {
    Global_Logger = &Process_Logger();
    QApplication app(argc, argv);
    Register_Shared_Meta_Types();
    QTemporaryDir settings_folder;
    if (!settings_folder.isValid()) {
        std::fprintf(stderr, "take_converter_sample_run: no folder for the window's settings\n");
        return 1;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_folder.path());

    Take_Converter window;
    window.Add_Timeline_Files(Timeline_Files_From_Arguments(QApplication::arguments()));
    if (!window.Form()->pushButton_batch_process->isEnabled()) {
        std::fprintf(stderr, "take_converter_sample_run: no timeline to run\n");
        return 1;
    }
    window.Form()->pushButton_batch_process->click();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.Get_Is_Processing())
            app.quit();
    });
    poll.start(Poll_Interval_Ms);
    app.exec();
    window.Get_Worker()->Get_Export_Manager()->Wait_For_Exporters(Exporter_Wait_Ms);
    const bool done = Report(window);
    return done ? 0 : 1;
}
