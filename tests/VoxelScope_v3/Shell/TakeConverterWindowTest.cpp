#include "Batch_Run_Text.h"
#include "Log_Capture.h"
#include "Program_Names.h"
#include "Take_Converter.h"
#include "TempDir.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QSettings>
#include <QTextBlock>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString Fixture(const char* name) {
    return QString::fromStdString(tarnel_test::SourcePath(std::string("tests/data/shell_window/") + name));
}

void Clear_Settings() {
    QSettings(Settings_Organisation_Name, Settings_Application_Name).clear();
}

QProgressBar* Row_Bar(Take_Converter& window, int row) {
    return qobject_cast<QProgressBar*>(window.Form()->tableWidget->cellWidget(row, 1));
}

QStringList Row_Paths(Take_Converter& window) {
    QStringList paths;
    for (int row = 0; row < window.Form()->tableWidget->rowCount(); ++row)
        paths << window.Form()->tableWidget->item(row, 0)->text();
    return paths;
}

bool Drop_Urls(Take_Converter& window, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QWidget* viewport = window.Form()->tableWidget->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return enter.isAccepted();
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { Clear_Settings(); }
    void TearDown() override { Clear_Settings(); }
    std::unique_ptr<Take_Converter> Make_Window() { return std::make_unique<Take_Converter>(); }
};

}  // namespace

TEST_F(WindowTest, FirstStartShowsDefaultsAndTheFormsNamesAndTexts) {
    auto window = Make_Window();
    Ui_Take_ConverterClass* ui = window->Form();
    EXPECT_EQ(window->objectName(), "Take_ConverterClass");
    EXPECT_EQ(window->windowTitle(), "Take_Converter");
    EXPECT_EQ(window->size(), QSize(1100, 900));
    EXPECT_TRUE(ui->checkBox_create_subfolder->isChecked());
    for (QCheckBox* box : {ui->checkBox_warn, ui->checkBox_overrule_filename, ui->checkBox_use_timeline_name,
                           ui->checkBox_overrule_folder, ui->checkBox_overrule_settings})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(ui->tableWidget->rowCount(), 0);
    EXPECT_FALSE(ui->pushButton_batch_process->isEnabled());
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Start Batch Processing");
    EXPECT_EQ(ui->tableWidget->horizontalHeaderItem(0)->text(), "Settings File Path");
    EXPECT_EQ(ui->tableWidget->horizontalHeaderItem(1)->text(), "Progress");
    EXPECT_EQ(ui->dockWidget->objectName(), "dockWidget");
    EXPECT_EQ(ui->dockWidget->windowTitle(), "Message Log");
    EXPECT_EQ(window->dockWidgetArea(ui->dockWidget), Qt::BottomDockWidgetArea);
    EXPECT_EQ(ui->pushButton_load_files->toolTip(),
              "Load one or multiple timeline files containing input and output settings");
    EXPECT_EQ(ui->checkBox_warn->statusTip(), ui->label_warn->toolTip());
    EXPECT_EQ(ui->progressBar->format(), "%p%");
    // Overrule fields follow their unchecked boxes.
    EXPECT_FALSE(ui->lineEdit_overrule_settings->isEnabled());
    EXPECT_FALSE(ui->lineEdit_overrule_folder->isEnabled());
    EXPECT_FALSE(ui->checkBox_use_timeline_name->isEnabled());
    // No "tarnel.css" next to the test program: plain Fusion, no sheet, no message.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QApplication::style()->objectName().toLower(), "fusion");
    // Readouts without an NVIDIA GPU: CPU, Memory and Disk only.
    QStringList captions;
    for (QLabel* label : ui->statusBar->findChildren<QLabel*>())
        captions << label->text();
    EXPECT_TRUE(captions.contains("CPU: "));
    EXPECT_TRUE(captions.contains("Memory: "));
    EXPECT_TRUE(captions.contains("Disk: "));
}

TEST_F(WindowTest, TabOrderRunsFromTheButtonsThroughTheOptionsToTheLog) {
    auto window = Make_Window();
    Ui_Take_ConverterClass* ui = window->Form();
    const QList<QWidget*> expected = {
        ui->pushButton_load_files,       ui->pushButton_remove,
        ui->pushButton_remove_all,       ui->tableWidget,
        ui->checkBox_warn,               ui->checkBox_create_subfolder,
        ui->checkBox_overrule_filename,  ui->lineEdit_overrule_filename,
        ui->checkBox_use_timeline_name,  ui->checkBox_overrule_folder,
        ui->lineEdit_overrule_folder,    ui->pushButton_browse_overrule_folder,
        ui->checkBox_overrule_settings,  ui->lineEdit_overrule_settings,
        ui->pushButton_browse_overrule_settings, ui->pushButton_batch_process,
        ui->plainTextEdit_log};
    QList<QWidget*> chain;
    QWidget* w = ui->pushButton_load_files;
    for (int guard = 0; guard < 500 && chain.size() < expected.size(); ++guard, w = w->nextInFocusChain())
        if (expected.contains(w) && !chain.contains(w))
            chain << w;
    EXPECT_EQ(chain, expected);
}

TEST_F(WindowTest, StateRoundTripsThroughTheSettingsAndNumFilesBoundsTheList) {
    {
        auto window = Make_Window();
        Ui_Take_ConverterClass* ui = window->Form();
        ui->checkBox_warn->setChecked(true);
        ui->checkBox_create_subfolder->setChecked(false);
        ui->checkBox_overrule_filename->setChecked(true);
        ui->checkBox_use_timeline_name->setChecked(true);
        ui->lineEdit_overrule_filename->setText("name");
        ui->checkBox_overrule_folder->setChecked(true);
        ui->lineEdit_overrule_folder->setText("/folder");
        ui->lineEdit_overrule_settings->setText("/over.zSettings");
        for (const char* path : {"/a.zSettings", "/b.zSettings", "/c.zSettings"})
            window->On_File_Dropped(path);
        window->close();
        EXPECT_EQ(ui->pushButton_batch_process->text(), "Stopping.......hang on");
    }
    {
        auto window = Make_Window();
        Ui_Take_ConverterClass* ui = window->Form();
        EXPECT_TRUE(ui->checkBox_warn->isChecked());
        EXPECT_FALSE(ui->checkBox_create_subfolder->isChecked());
        EXPECT_TRUE(ui->checkBox_overrule_filename->isChecked());
        EXPECT_TRUE(ui->checkBox_use_timeline_name->isChecked());
        EXPECT_FALSE(ui->lineEdit_overrule_filename->isEnabled());  // timeline name wins
        EXPECT_EQ(ui->lineEdit_overrule_filename->text(), "name");
        EXPECT_TRUE(ui->lineEdit_overrule_folder->isEnabled());
        EXPECT_EQ(ui->lineEdit_overrule_folder->text(), "/folder");
        EXPECT_FALSE(ui->checkBox_overrule_settings->isChecked());
        EXPECT_EQ(ui->lineEdit_overrule_settings->text(), "/over.zSettings");
        EXPECT_EQ(Row_Paths(*window), QStringList({"/a.zSettings", "/b.zSettings", "/c.zSettings"}));
        EXPECT_TRUE(ui->pushButton_batch_process->isEnabled());
        ui->tableWidget->selectRow(0);
        ui->tableWidget->setRangeSelected(QTableWidgetSelectionRange(2, 0, 2, 1), true);
        window->Remove_Selection();
        window->close();
    }
    QSettings settings(Settings_Organisation_Name, Settings_Application_Name);
    settings.beginGroup(Main_Settings_Group);
    EXPECT_EQ(settings.value("Num Files").toInt(), 1);
    EXPECT_EQ(settings.value("File 0").toString(), "/b.zSettings");
    EXPECT_TRUE(settings.contains("File 2"));  // stale key of the longer list stays
    settings.endGroup();
    auto window = Make_Window();
    EXPECT_EQ(Row_Paths(*window), QStringList({"/b.zSettings"}));
}

TEST_F(WindowTest, DroppedFilesJoinTheListOnlyWhenTheyEndWithZSettings) {
    auto window = Make_Window();
    EXPECT_TRUE(Drop_Urls(*window, {QUrl::fromLocalFile("/takes/take.zSettings"), QUrl::fromLocalFile("/takes/notes.txt"),
                                    QUrl::fromLocalFile("/takes/lower.zsettings"),
                                    QUrl::fromLocalFile("/takes/nodotzSettings"),
                                    QUrl("http://127.0.0.1/remote.txt")}));
    EXPECT_EQ(Row_Paths(*window), QStringList({"/takes/take.zSettings", "/takes/nodotzSettings"}));
    EXPECT_TRUE(window->Form()->pushButton_batch_process->isEnabled());
    // The same file may be listed twice.
    Drop_Urls(*window, {QUrl::fromLocalFile("/takes/take.zSettings")});
    EXPECT_EQ(window->Form()->tableWidget->rowCount(), 3);

    QMimeData text_only;
    text_only.setText("/takes/take.zSettings");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(window->Form()->tableWidget->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(WindowTest, RemovingRowsKeepsTheOthersAndTheButtonFollowsTheRowCount) {
    auto window = Make_Window();
    for (const char* path : {"/0.zSettings", "/1.zSettings", "/2.zSettings", "/3.zSettings"})
        window->On_File_Dropped(path);
    QTableWidget* table = window->Form()->tableWidget;
    table->setRangeSelected(QTableWidgetSelectionRange(1, 0, 1, 1), true);
    table->setRangeSelected(QTableWidgetSelectionRange(3, 0, 3, 1), true);
    window->Remove_Selection();
    EXPECT_EQ(Row_Paths(*window), QStringList({"/0.zSettings", "/2.zSettings"}));
    EXPECT_TRUE(window->Form()->pushButton_batch_process->isEnabled());
    ASSERT_NE(Row_Bar(*window, 1), nullptr);
    window->Remove_All();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(window->Form()->pushButton_batch_process->isEnabled());
}

TEST_F(WindowTest, StartLeavesOutUnreadableFilesAndAppliesTheOverrules) {
    auto window = Make_Window();
    Ui_Take_ConverterClass* ui = window->Form();
    window->On_File_Dropped("/no/such/file.zSettings");
    window->On_File_Dropped(Fixture("shoot.take2.zSettings"));
    window->Start();
    EXPECT_EQ(Row_Bar(*window, 0)->format(), "ERROR loading file");
    EXPECT_EQ(Row_Bar(*window, 0)->text(), "ERROR loading file");  // shown, not just set
    ASSERT_EQ(window->Get_Timeline_List().size(), 1);
    EXPECT_EQ(window->Get_Timeline_List()[0].Timeline_File, Fixture("shoot.take2.zSettings"));
    EXPECT_EQ(Row_Bar(*window, 1)->maximum(), 11);  // frames 0 to 10
    // The fixture's takes do not exist: the timeline ends with its error at once, and the run
    // counts none of its frames (at least one step).
    EXPECT_EQ(ui->progressBar->maximum(), 1);
    // The subfolder is the file name up to its first dot; the worker got the record.
    ASSERT_EQ(window->Get_Worker()->Timelines().size(), 1);
    const Output_Settings& output = window->Get_Worker()->Timelines()[0].Output;
    EXPECT_EQ(output.Output_Folder, "/out/shoot");
    EXPECT_EQ(output.Output_Filename, "clip name");
    EXPECT_FALSE(output.Warn_For_File_Overwrite);  // from checkBox_warn
}

TEST_F(WindowTest, StartWithOnlyUnreadableFilesReturnsToIdleAtOnce) {
    auto window = Make_Window();
    window->On_File_Dropped("/no/such/file.zSettings");
    window->Start();
    EXPECT_EQ(Row_Bar(*window, 0)->format(), "ERROR loading file");
    EXPECT_FALSE(window->Get_Is_Processing());
    EXPECT_EQ(window->Form()->pushButton_batch_process->text(), "Start Batch Processing");
    EXPECT_TRUE(window->Form()->pushButton_load_files->isEnabled());
    EXPECT_TRUE(window->Get_Worker()->Is_Stopped());
}

TEST_F(WindowTest, OverruleSettingsFileReplacesEveryTimelinesOutput) {
    auto window = Make_Window();
    Ui_Take_ConverterClass* ui = window->Form();
    ui->checkBox_create_subfolder->setChecked(false);
    ui->checkBox_warn->setChecked(true);
    ui->checkBox_overrule_settings->setChecked(true);
    ui->lineEdit_overrule_settings->setText(Fixture("overrule_output.zSettings"));
    window->On_File_Dropped(Fixture("shoot.take2.zSettings"));
    window->On_File_Dropped(Fixture("geometry_fbx_wav.zSettings"));
    window->Start();
    ASSERT_EQ(window->Get_Worker()->Timelines().size(), 2);
    for (const Timeline_Settings& timeline : window->Get_Worker()->Timelines()) {
        EXPECT_EQ(timeline.Output.Output_Folder, "/overrule/folder");
        EXPECT_EQ(timeline.Output.Output_Filename, "overruled_name");
        EXPECT_TRUE(timeline.Output.Point_E57);
        EXPECT_FALSE(timeline.Output.Point_PLY);
        EXPECT_TRUE(timeline.Output.Warn_For_File_Overwrite);
    }
    // An unreadable overrule file: every timeline keeps its own settings.
    ui->lineEdit_overrule_settings->setText("/no/such/overrule.zSettings");
    window->Start();
    ASSERT_EQ(window->Get_Worker()->Timelines().size(), 2);
    EXPECT_EQ(window->Get_Worker()->Timelines()[1].Output.Output_Folder, "/renders");
}

TEST_F(WindowTest, OutputFolderAndFilenameRules) {
    auto window = Make_Window();
    Ui_Take_ConverterClass* ui = window->Form();
    Timeline_Settings timeline;
    timeline.Timeline_File = "/takes/shoot.take2.zSettings";
    timeline.Output.Valid = true;
    timeline.Output.Output_Filename = "own";

    EXPECT_EQ(window->Get_Timeline_Output_Folder(timeline), "/shoot");  // empty folder: root
    ui->checkBox_create_subfolder->setChecked(false);
    ui->checkBox_overrule_folder->setChecked(true);
    EXPECT_EQ(window->Get_Timeline_Output_Folder(timeline), "");  // overrule with empty field not in use
    ui->lineEdit_overrule_folder->setText("/over");
    EXPECT_EQ(window->Get_Timeline_Output_Folder(timeline), "/over");

    struct Case {
        bool overrule, use_timeline_name;
        const char* field;
        const char* expected;
    } cases[] = {{false, false, "x", "own"},
                 {false, true, "x", "own"},
                 {true, false, "", ""},
                 {true, false, "given", "given"},
                 {true, true, "given", "shoot"}};
    for (const Case& c : cases) {
        ui->checkBox_overrule_filename->setChecked(c.overrule);
        ui->checkBox_use_timeline_name->setChecked(c.use_timeline_name);
        ui->lineEdit_overrule_filename->setText(c.field);
        EXPECT_EQ(window->Get_Timeline_Output_Filename(timeline), c.expected)
            << c.overrule << c.use_timeline_name << c.field;
    }
}

TEST_F(WindowTest, PreviewShowsTheSelectedOrOverrulingFile) {
    auto window = Make_Window();
    Ui_Take_ConverterClass* ui = window->Form();
    window->On_File_Dropped(Fixture("shoot.take2.zSettings"));
    window->On_File_Dropped(Fixture("geometry_fbx_wav.zSettings"));
    window->On_File_Dropped("/no/such/file.zSettings");
    EXPECT_EQ(ui->label_output_formats->text(), "");  // nothing selected

    ui->tableWidget->selectRow(0);
    EXPECT_EQ(ui->label_output_formats->text(), "Points: PLY  - Texture: EXR_Depth ");
    EXPECT_EQ(ui->label_output_folder->text(), "/out");
    EXPECT_EQ(ui->label_output_filename->text(), "clip name");
    ui->tableWidget->selectRow(1);
    EXPECT_EQ(ui->label_output_formats->text(), "Geometry: OBJ PLY  - Transforms: FBX  - Audio: WAV ");
    ui->tableWidget->selectRow(2);
    EXPECT_EQ(ui->label_output_formats->text(), "Invalid settings");
    EXPECT_EQ(ui->label_output_folder->text(), "Invalid settings");

    ui->tableWidget->selectRow(0);
    ui->checkBox_overrule_folder->setChecked(true);
    ui->lineEdit_overrule_folder->setText("/over");
    ui->checkBox_overrule_filename->setChecked(true);  // empty name field: not in use
    EXPECT_EQ(ui->label_output_folder->text(), "Overruled: /over");
    EXPECT_EQ(ui->label_output_filename->text(), "clip name");
    ui->checkBox_use_timeline_name->setChecked(true);
    ui->checkBox_overrule_filename->setChecked(false);
    EXPECT_FALSE(ui->checkBox_use_timeline_name->isEnabled());
    EXPECT_TRUE(ui->checkBox_use_timeline_name->isChecked());
    EXPECT_EQ(ui->label_output_filename->text(), "Overruled: timeline filename");

    ui->lineEdit_overrule_settings->setText(Fixture("overrule_output.zSettings"));
    ui->checkBox_overrule_settings->setChecked(true);
    EXPECT_EQ(ui->label_output_formats->text(), "Overruled: Points: E57 ");
    ui->tableWidget->selectRow(1);  // selection no longer matters
    EXPECT_EQ(ui->label_output_formats->text(), "Overruled: Points: E57 ");
}

TEST_F(WindowTest, WorkerNotificationsDriveTheBarsAndTheIdleState) {
    auto window = Make_Window();
    Ui_Take_ConverterClass* ui = window->Form();
    window->On_File_Dropped(Fixture("shoot.take2.zSettings"));
    window->Start();  // the run's bars stay until the next Start
    Take_Converter_Worker* worker = window->Get_Worker();
    QProgressBar* bar = Row_Bar(*window, 0);

    emit worker->On_Progress(0, 3, 3725.4);
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(bar->format(), "%p% (frame: %v / %m - estimated time left: 1h 2m 5s)");
    emit worker->On_Progress(0, 4, 0.0);
    EXPECT_EQ(bar->format(), "%p% (frame: %v / %m)");
    emit worker->On_Progress(-1, 4, -2.0);
    EXPECT_EQ(ui->progressBar->format(), "%p% (frame: %v / %m - estimated time left: -1h -1m -2s)");
    emit worker->On_Progress(1, 9, 5.0);  // id past the list: nothing
    EXPECT_EQ(bar->value(), 4);

    // The worker's count of the frames it will export sets the maximum, at least one step.
    emit worker->On_Frame_Count(0, 7);
    EXPECT_EQ(bar->maximum(), 7);
    emit worker->On_Frame_Count(-1, 0);
    EXPECT_EQ(ui->progressBar->maximum(), 1);
    emit worker->On_Frame_Count(-1, 100000001);
    EXPECT_EQ(ui->progressBar->maximum(), 100000001);
    emit worker->On_Frame_Count(1, 3);  // id past the list: nothing
    EXPECT_EQ(bar->maximum(), 7);

    // The fixture's takes do not exist: the run that Start began counted that.
    ASSERT_GT(worker->Error_Count(0), 0);
    emit worker->On_Export_Done(0, 59.9);
    EXPECT_EQ(bar->format(), QString("Done with %1 errors (took: 0h 0m 59s)").arg(worker->Error_Count(0)));
    emit worker->On_Error(0, "Error starting exporter");
    EXPECT_EQ(bar->format(), "Error starting exporter");
    EXPECT_FALSE(window->Get_Is_Processing());

    window->Stop();
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Stopping.......hang on");
    EXPECT_TRUE(worker->Is_Stopped());
    emit worker->On_User_Stopped(0);
    EXPECT_EQ(bar->format(), "Stopped by user");
    EXPECT_EQ(ui->progressBar->format(), "Stopped by user");
    EXPECT_EQ(ui->pushButton_batch_process->text(), "Start Batch Processing");
    EXPECT_EQ(ui->pushButton_batch_process->styleSheet(), "font: 12pt \"MS Shell Dlg 2\";");

    emit worker->On_Export_Done(-1, 3725.4);
    EXPECT_EQ(ui->progressBar->format(), QString("Done with %1 errors (took: 1h 2m 5s)").arg(worker->Error_Count(-1)));
}

TEST_F(WindowTest, DisabledControlsDuringARunKeepTheTableAndButtonUsable) {
    auto window = Make_Window();
    Ui_Take_ConverterClass* ui = window->Form();
    ui->checkBox_overrule_folder->setChecked(true);
    window->Enable_Disable_GUI(false);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->pushButton_load_files, ui->checkBox_warn,
                                                     ui->checkBox_overrule_folder, ui->lineEdit_overrule_folder,
                                                     ui->checkBox_use_timeline_name})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(ui->tableWidget->isEnabled());
    window->Enable_Disable_GUI(true);
    EXPECT_TRUE(ui->lineEdit_overrule_folder->isEnabled());
    EXPECT_TRUE(ui->checkBox_use_timeline_name->isEnabled());  // whatever the filename box shows
    EXPECT_FALSE(ui->lineEdit_overrule_filename->isEnabled());
    EXPECT_FALSE(ui->lineEdit_overrule_settings->isEnabled());
}

TEST_F(WindowTest, LoggedLinesReachTheLogViewWithALevelBackground) {
    tarnel_test::Log_Capture capture;
    {
        auto window = Make_Window();
        QPlainTextEdit* log = window->Form()->plainTextEdit_log;
        capture.Logger()->Print(2, "careful\n");
        const QTextBlock last = log->document()->lastBlock();
        EXPECT_TRUE(last.text().endsWith("Warning: careful")) << last.text().toStdString();
        EXPECT_EQ(last.blockFormat().background().color(), QColor(100, 80, 15));
        EXPECT_EQ(window->Form()->statusBar->currentMessage(), last.text());
        window->On_Log_To_Widget(3, "bad");
        EXPECT_EQ(log->document()->lastBlock().blockFormat().background().color(), QColor(100, 15, 15));
        window->On_Log_To_Widget(1, "fine");
        EXPECT_EQ(log->document()->lastBlock().blockFormat().background().color(), QColor(50, 50, 50));
        EXPECT_FALSE(log->centerOnScroll());
    }
}

// A long run logs lines for every frame: the view keeps only the newest lines, each with its
// level background, and no undo history.
TEST_F(WindowTest, LogViewKeepsTheNewestLinesWithoutUndo) {
    auto window = Make_Window();
    QPlainTextEdit* log = window->Form()->plainTextEdit_log;
    const int extra = 25;
    const int lines = Take_Converter::Log_View_Lines + extra;
    for (int i = 0; i < lines; ++i)
        window->On_Log_To_Widget(i % 2 ? 3 : 1, QString("line %1").arg(i));
    EXPECT_EQ(log->document()->blockCount(), Take_Converter::Log_View_Lines);
    EXPECT_EQ(log->document()->firstBlock().text(), QString("line %1").arg(extra));
    EXPECT_EQ(log->document()->lastBlock().text(), QString("line %1").arg(lines - 1));
    EXPECT_EQ(log->document()->lastBlock().blockFormat().background().color(), QColor(50, 50, 50));
    EXPECT_EQ(log->document()->firstBlock().blockFormat().background().color(), QColor(100, 15, 15));
    EXPECT_FALSE(log->document()->isUndoAvailable());
    EXPECT_FALSE(log->isUndoRedoEnabled());
}

TEST(WindowTexts, FormatDurationAndEstimate) {
    EXPECT_EQ(Format_Duration(3725.4), "1h 2m 5s");
    EXPECT_EQ(Format_Duration(59.9), "0h 0m 59s");
    EXPECT_EQ(Format_Duration(0), "0h 0m 0s");
    EXPECT_EQ(Format_Duration(86400 + 61), "24h 1m 1s");
    EXPECT_DOUBLE_EQ(Estimate_Time_Left(10.0, 0, 100), 0.0);
    EXPECT_DOUBLE_EQ(Estimate_Time_Left(10.0, 5, 100), 190.0);
    EXPECT_DOUBLE_EQ(Estimate_Time_Left(10.0, 100, 100), 0.0);
}

TEST(WindowTexts, ReadoutColoursChangeOnlyWhenAThresholdIsCrossed) {
    const QString red = "background-color:rgb(255, 0,   0);color:rgb(0, 0, 0);";
    const QString amber = "background-color:rgb(175, 125, 0);color:rgb(0, 0, 0);";
    QString style = "unchanged";
    double previous = 0;
    struct Step {
        double value;
        const char* expected;
    };
    // 85, 95, 85, 75: amber, red, red (kept), none.
    // Exactly 80 after 75 keeps no colour, exactly 90 after 85 stays amber.
    for (const Step& step : {Step{85, "amber"}, Step{95, "red"}, Step{85, "red"}, Step{75, "none"},
                             Step{80, "none"}, Step{79, "none"}, Step{85, "amber"}, Step{90, "amber"}}) {
        QString next;
        if (Readout_Style_Change(step.value, previous, &next))
            style = next;
        const QString expected = QString(step.expected) == "red" ? red : QString(step.expected) == "amber" ? amber : "";
        EXPECT_EQ(style, expected) << step.value;
        previous = step.value;
    }
}

TEST(WindowTexts, TimelineBaseNameEndsAtTheFirstDot) {
    EXPECT_EQ(Timeline_Base_Name("/a/shoot.take2.zSettings"), "shoot");
    EXPECT_EQ(Timeline_Base_Name("plain.zSettings"), "plain");
    EXPECT_EQ(Timeline_Base_Name("/a/nodot"), "nodot");
}
