#pragma once
// The batch program's main window: the list of timeline settings files, the output
// overrules with their preview, the run control with per-timeline and overall progress,
// the message log and the machine-load readouts.
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QStringList>
#include <QSpinBox>
#include <QTimer>
#include <QVector>
#include <memory>

#include "Take_Converter_Form.h"
#include "Take_Converter_Worker.h"
#include "Timeline_Settings.h"
#include "systemInfo.h"
#include "zLogger.h"

class Take_Converter : public QMainWindow {
    Q_OBJECT
public:
    explicit Take_Converter(QWidget* parent = nullptr);
    ~Take_Converter() override;

    // Output folder and file name after the overrules (preview and run).
    QString Get_Overruled_Folder(const Output_Settings& settings) const;
    QString Get_Overruled_Filename(const Output_Settings& settings) const;
    QString Get_Timeline_Output_Folder(const Timeline_Settings& timeline) const;
    QString Get_Timeline_Output_Filename(const Timeline_Settings& timeline) const;

    // Lists timeline files given at start-up; a file already listed is not added again.
    void Add_Timeline_Files(const QStringList& paths);
    QStringList Listed_Timeline_Files() const;

    // Lines the log view keeps (the newest); the log file keeps every line.
    static constexpr int Log_View_Lines = 10000;

    Ui_Take_ConverterClass* Form() const { return ui.get(); }
    Take_Converter_Worker* Get_Worker() const { return Worker; }
    const QVector<Timeline_Settings>& Get_Timeline_List() const { return Timeline_List; }
    bool Get_Is_Processing() const { return Is_Processing; }

public slots:
    void On_File_Dropped(QString path);
    void On_Item_Selected();
    void Load_Timeline_Files();
    void Remove_Selection();
    void Remove_All();
    void OnChange_Overrule_Checkbox_Settings();
    void Browse_Overrule_Settings();
    void OnChange_Overrule_Checkbox_Folder();
    void Browse_Overrule_Folder();
    void OnChange_Overrule_Checkbox_Filename();
    void Start_Stop();
    void Start();
    void Stop();
    void Enable_Disable_GUI(bool enable);
    void On_User_Stopped(int id);
    void On_Error(int id, QString message);
    void On_Progress(int id, int value, double seconds_left);
    void On_Export_Done(int id, double seconds);
    // The bar's maximum becomes the frames the worker will export (at least one step).
    void On_Frame_Count(int id, int frames);
    void SaveState();
    void LoadState();
    void closeEvent(QCloseEvent* event) override;
    void OnGUIRefresh();
    void On_Log_To_Widget(Log_Level level, QString text);

private:
    void Apply_Style();
    void Bound_Log_View();
    void Build_Readouts();
    void Make_Connections();
    QSpinBox* Add_Readout(const QString& caption, int maximum, const QString& suffix);
    void Show_Readout(QSpinBox* readout, double value, double* previous);
    void Set_Button_State(const QString& text, bool running);
    void Return_To_Idle();
    QProgressBar* Bar_For_Id(int id) const;
    bool Settings_Overrule_In_Use() const;
    bool Folder_Overrule_In_Use() const;
    bool Filename_Overrule_In_Use() const;
    QString Dialog_Start_Folder() const;

    std::unique_ptr<Ui_Take_ConverterClass> ui;
    systemInfo System_Info;
    QTimer* Refresh_Timer = nullptr;
    QSpinBox* CPU_Readout = nullptr;
    QSpinBox* GPU_Readout = nullptr;
    QSpinBox* Memory_Readout = nullptr;
    QSpinBox* Disk_Readout = nullptr;
    double Previous_CPU_Load = 0.0;
    double Previous_GPU_Load = 0.0;
    double Previous_Memory_Load = 0.0;
    QString Last_Folder;
    int Column_File = 0;
    int Column_Progress = 1;
    QVector<Timeline_Settings> Timeline_List;
    // Guarded: a row removed during a run takes its bar with it.
    QVector<QPointer<QProgressBar>> Progress_Bars;
    Take_Converter_Worker* Worker = nullptr;
    bool Is_Processing = false;
    int Unreadable_Timelines = 0;  // timeline files of the run that could not be read
};
