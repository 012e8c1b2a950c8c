// Export manager: construction (threads, exporters, connections), export start (paths,
// folders, overwrite question) and the settings the exporters get.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <functional>
#include <map>
#include <set>

#include "ExportManagerFixture.h"
#include "Log_Capture.h"
#include "Export_Manager.h"
#include "Exporter_FreeImage.h"
#include "Exporter_OBJ.h"
#include "Exporter_PLY.h"
#include "Exporter_UnityCoder.h"
#include "Output_Settings_Reader.h"
#include "TempDir.h"

using tarnel_test::Log_Capture;
using tarnel_test::TempDir;
using C = Output_Code;

namespace {

// The outputs and suffixes as the paths must come out (written out here, not taken from
// the table under test).
const std::pair<C, const char*> Expected_Suffixes[] = {
    {C::gABC, "_geo.abc"},        {C::gBIN, "_RealFlow_geo/"},  {C::gOBJ, "_OBJ_geo/"},
    {C::gPLY, "_PLY_geo/"},       {C::gSenseXR, ".abc"},        {C::gCatchLight, "_CatchLight/"},
    {C::pABC, "_points.abc"},     {C::pBIN, "_RealFlow_points/"}, {C::pOBJ, "_OBJ_points/"},
    {C::pPLY, "_PLY_points/"},    {C::pBGEO, "_BGEO/"},         {C::pGEO, "_GEO/"},
    {C::pPDA, "_PDA/"},           {C::pPDB, "_PDB/"},           {C::pPDC, "_PDC/"},
    {C::pPRT, "_PRT/"},           {C::pPTC, "_PTC/"},           {C::pRIB, "_RIB/"},
    {C::pPTS, "_PTS/"},           {C::pPTX, "_PTX/"},           {C::pE57, "_E57/"},
    {C::pLAS, "_LAS/"},           {C::pXYZ, "_XYZRGB/"},        {C::pPCD, "_PCD/"},
    {C::pUCo, ".bin"},            {C::tJPG, "_JPG/"},           {C::tPNG, "_PNG/"},
    {C::tTGA, "_TGA/"},           {C::tTIF, "_TIFF/"},          {C::tVID, ".mp4"},
    {C::tEXR, "_EXR_rawDepth/"},  {C::tPNGd, "_PNG_rawDepth/"},
};

// Lists everything below `folder`, hidden entries included, as paths relative to it. The set makes
// a comparison independent of the order in which the iterator visits entries. Folders come out
// without a trailing slash, as in "out/take_PLY_geo", and an empty folder gives an empty set.
std::set<QString> Entries_Under(const QString& folder) {
    std::set<QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.insert(QDir(folder).relativeFilePath(it.next()));
    return entries;
}

// Creates an empty file, or empties an existing one, and closes it when `file` goes out of scope.
// ASSERT_TRUE returns from this helper only, so after a failure the calling test is marked as
// failed but still runs on.
void Touch_File(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Answers the next modal box with `button` and keeps what it showed.
struct Box_Answer {
    explicit Box_Answer(QMessageBox::StandardButton answer) : button(answer) {}

    // Must be a button the box really has: QMessageBox::button returns null for one it lacks, and
    // Arm clicks the result directly.
    QMessageBox::StandardButton button;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    bool stays_on_top = false;
    // Goes up by at most one for each Arm, because the timer stops after the first answer. A
    // second box in the same call would stay open unanswered.
    int shown = 0;

    // Has to run before the call that opens the box: a modal box holds that call in its own event
    // loop, and the timer fires inside that loop. The lambda captures `this`, so the object must
    // stay alive until the answer; if no box comes, destroying the timer ends the polling.
    void Arm() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Null while no modal widget is open or the open one is not a message box; the timer
            // then keeps running and looks again 10 ms later.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // All properties are copied out before the click, because the click ends the box and
            // it may be gone by the time the test compares them.
            ++shown;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // Turns the default push button into its enum value, which can still be compared once
            // the box no longer exists.
            default_button = box->standardButton(box->defaultButton());
            stays_on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            box->button(button)->click();
            timer.stop();
        });
        timer.start();
    }

    QTimer timer;  // stops with the answer
};

// The default constructor builds the real exporter classes, whereas most other tests here hand in
// probe bindings. Before any start, each output must already have a running thread and an exporter
// and count as answered, while its path is still empty.
TEST(ExportManager, FreshManagerHasItsThreadsExportersAndConnections) {
    Export_Manager manager;
    // -1 stands for "no frame yet"; 0 cannot, since it is an ordinary frame number that a later
    // test passes in.
    EXPECT_EQ(-1, manager.Current_Frame_Number());
    EXPECT_TRUE(manager.Is_First_Frame());
    EXPECT_FALSE(manager.Is_Exporting());
    EXPECT_TRUE(manager.FBX_Path().isEmpty());
    EXPECT_EQ(-1, manager.Last_Fused_Data().Frame_Number);

    // Keyed by output, so `classes.at(code)` below throws for an output that has no entry here. A
    // new output needs a line in this table as well as new totals at the end of the test.
    const std::map<C, const char*> classes = {
        {C::gABC, "Exporter_Alembic"},    {C::gBIN, "Exporter_Realflow"},   {C::gOBJ, "Exporter_OBJ"},
        {C::gPLY, "Exporter_PLY"},        {C::gSenseXR, "Exporter_SenseXR"}, {C::gCatchLight, "Exporter_CatchLight"},
        {C::pABC, "Exporter_Alembic"},    {C::pBIN, "Exporter_Realflow"},   {C::pOBJ, "Exporter_OBJ"},
        {C::pPLY, "Exporter_PLY"},        {C::pBGEO, "Exporter_PartIO"},    {C::pGEO, "Exporter_PartIO"},
        {C::pPDA, "Exporter_PartIO"},     {C::pPDB, "Exporter_PartIO"},     {C::pPDC, "Exporter_PartIO"},
        {C::pPRT, "Exporter_PartIO"},     {C::pPTC, "Exporter_PartIO"},     {C::pRIB, "Exporter_PartIO"},
        {C::pPTS, "Exporter_Leica"},      {C::pPTX, "Exporter_Leica"},      {C::pE57, "Exporter_E57"},
        {C::pLAS, "Exporter_LAS"},        {C::pXYZ, "Exporter_XYZ"},
        {C::pPCD, "Exporter_PCD"},        {C::pUCo, "Exporter_UnityCoder"}, {C::tJPG, "Exporter_FreeImage"},
        {C::tPNG, "Exporter_FreeImage"},  {C::tTGA, "Exporter_FreeImage"},  {C::tTIF, "Exporter_FreeImage"},
        {C::tVID, "Exporter_Video"},      {C::tEXR, "Exporter_EXR"},        {C::tPNGd, "Exporter_FreeImage"},
    };
    std::set<QThread*> threads;
    for (int i = 0; i < Output_Count; ++i) {
        const C code = Output_At(i);
        const QString name = QString::fromLatin1(Info_Of(code).name);
        SCOPED_TRACE(name.toStdString());
        QThread* thread = manager.Output_Thread(code);
        ASSERT_NE(nullptr, thread);
        EXPECT_TRUE(thread->isRunning());
        EXPECT_EQ(&manager, thread->parent());
        threads.insert(thread);
        // Two thread names break the pattern: gSenseXR carries the prefix "MainWindow::" and
        // gCatchLight drops its leading "g". The rest are "Export_Manager::" followed by the name
        // of the output.
        const QString expected_name = code == C::gSenseXR      ? QStringLiteral("MainWindow::gSenseXR")
                                      : code == C::gCatchLight ? QStringLiteral("Export_Manager::CatchLight")
                                                               : "Export_Manager::" + name;
        EXPECT_EQ(expected_name, thread->objectName());
        EXPECT_TRUE(manager.Is_Answered(code));
        EXPECT_TRUE(manager.Output_Path(code).isEmpty());

        QObject* exporter = manager.Output_Exporter(code);
        ASSERT_NE(nullptr, exporter);
        EXPECT_STREQ(classes.at(code), exporter->metaObject()->className());
        EXPECT_EQ(thread, exporter->thread());
        // Qt does not move an object that has a parent to another thread. An exporter that lives
        // on its output's thread therefore cannot be a child of the manager, and the parent
        // relation does not take care of deleting it, unlike the threads checked above.
        EXPECT_EQ(nullptr, exporter->parent());
    }
    // A set drops duplicates, so 32 entries after the loop prove that no two outputs share a
    // thread.
    EXPECT_EQ(32u, threads.size());
    EXPECT_EQ(32u, classes.size());
    // Two connections for each of the 32 outputs make 64, plus one that belongs to no single
    // output. The test that leaves out one exporter sees the total fall by two, to 63.
    EXPECT_EQ(65, manager.Connection_Count());
}

// Calls the export signal of an output by name, as a frame would.
void Emit_By_Name(Export_Manager& manager, C code, int frame) {
    // The frame number travels in a different place for each kind of signal: in the fused data, in
    // the first record or in a plain int. All of them are filled from `frame`, so the receiver
    // finds the same number wherever it looks.
    Fused_Data data;
    data.Frame_Number = frame;
    std::vector<TVX_Frame_Data> records(1);
    records[0].frame_number = frame;
    // For an output named pXYZ this gives "Export_Frame_pXYZ". The signals of the manager have to
    // keep to this naming, or the lookup below fails.
    const QByteArray name = QByteArray("Export_Frame_") + Info_Of(code).name;
    FIBITMAP* none = nullptr;
    bool ok = false;
    // invokeMethod finds the signal at run time by its name and the type names in Q_ARG, so a
    // changed signature still compiles here and only shows as `ok` being false. A kind without a
    // case leaves `ok` false too and fails the check at the end.
    switch (Info_Of(code).args) {
    case Output_Args::Fused:
        ok = QMetaObject::invokeMethod(&manager, name, Q_ARG(Fused_Data, data));
        break;
    case Output_Args::Textured:
        // The image pointer is null and the sizes are zero: the call only has to arrive, as the
        // test that uses it hands in probes that record calls.
        ok = QMetaObject::invokeMethod(&manager, name, Q_ARG(Fused_Data, data), Q_ARG(FIBITMAP*, none), Q_ARG(int, 0),
                                       Q_ARG(int, 0));
        break;
    case Output_Args::Records:
        ok = QMetaObject::invokeMethod(&manager, name, Q_ARG(std::vector<TVX_Frame_Data>, records), Q_ARG(int, frame));
        break;
    case Output_Args::Image:
        ok = QMetaObject::invokeMethod(&manager, name, Q_ARG(FIBITMAP*, none), Q_ARG(int, 0), Q_ARG(int, 0),
                                       Q_ARG(int, frame));
        break;
    case Output_Args::Records_Transforms:
        ok = QMetaObject::invokeMethod(&manager, name, Q_ARG(std::vector<TVX_Frame_Data>, records),
                                       Q_ARG(std::vector<cml::matrix44f_c>, std::vector<cml::matrix44f_c>()));
        break;
    case Output_Args::Depth_Images:
        ok = QMetaObject::invokeMethod(&manager, name, Q_ARG(std::vector<FIBITMAP*>, std::vector<FIBITMAP*>()),
                                       Q_ARG(int, frame));
        break;
    }
    EXPECT_TRUE(ok) << name.constData();
}

// Sends one signal per output and then looks at what each probe recorded. Output i gets frame
// number 100 + i, so output 3 must hold exactly the frame 103; a crossed connection would show up
// as a wrong number or a second entry.
TEST(ExportManager, EverySignalReachesOnlyItsOwnExporterOnItsThread) {
    auto log = std::make_shared<Probe_Log>();
    Export_Manager manager(Probe_Bindings(log));
    EXPECT_EQ(65, manager.Connection_Count());
    for (int i = 0; i < Output_Count; ++i)
        Emit_By_Name(manager, Output_At(i), 100 + i);
    Fused_Data vdb;
    vdb.Frame_Number = 999;
    // This signal has no entry among the outputs. Its number 999 lies outside the range used
    // above, so it would stand out if some probe did receive it.
    emit manager.Export_Frame_pVDB(vdb);
    // The first wait ends as soon as the expected number of calls is in. The second lets the
    // exporter threads finish what is queued, so that a surplus call would be counted before the
    // total is compared.
    ASSERT_TRUE(Wait_Until([&] { return log->calls == Output_Count; }));
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));
    EXPECT_EQ(Output_Count, log->calls.load()) << "the point OpenVDB signal reaches nobody";
    for (int i = 0; i < Output_Count; ++i) {
        const Probe_Record r = log->Snapshot(Output_At(i));
        ASSERT_EQ(1u, r.frames.size()) << Info_Of(Output_At(i)).name;
        EXPECT_EQ(100 + i, r.frames[0]);
        // The probe notes the thread it was called on; it must be the thread of its output, not
        // that of the test, which sent the signal.
        EXPECT_EQ(manager.Output_Thread(Output_At(i)), r.threads[0]);
    }
    // Answers to signals the manager did not send count for nothing.
    for (int i = 0; i < Output_Count; ++i)
        EXPECT_TRUE(manager.Is_Answered(Output_At(i)));
}

// An exporter that cannot be connected (here one without the slot or the answer signal)
// would leave every frame waiting for it: the output goes without an exporter instead.
TEST(ExportManager, ExporterThatCannotBeConnectedIsLeftOut) {
    TempDir dir;
    Log_Capture lines;
    auto log = std::make_shared<Probe_Log>();
    Exporter_Bindings bindings = Probe_Bindings(log);
    for (Exporter_Binding& b : bindings)
        if (b.code == C::pXYZ) {
            // A plain QObject has neither the export slot nor the answer signal. `configure` is
            // replaced along with `create`, since the object it would be handed is no longer a
            // probe.
            b.create = [] { return new QObject; };
            b.configure = [](QObject&, const Output_Start&) {};
        }
    Export_Manager manager(bindings);
    EXPECT_EQ(nullptr, manager.Output_Exporter(C::pXYZ));
    // Both connections of the output are missing, not just one: 65 - 2 = 63. A half-connected
    // exporter would receive frames and never report them done.
    EXPECT_EQ(63, manager.Connection_Count());
    EXPECT_TRUE(lines.Contains("the exporter of pXYZ cannot be connected"));

    Output_Settings settings;
    settings.Output_Folder = QString::fromStdString(dir.path());
    settings.Output_Filename = "take";
    // pXYZ is switched on although it has no exporter, next to pPLY, which has one. The frame must
    // complete on the answer of pPLY alone.
    settings.Point_XYZ = true;
    settings.Point_PLY = true;
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());
    int reported = 0;
    QObject::connect(&manager, &Export_Manager::On_Frame_Export_Done, [&](int) { ++reported; });
    manager.Pass_Frame(0, {Small_Record("A", 3, 2)}, {cml::matrix44f_c().identity()});
    // If the manager still counted pXYZ among the outputs to wait for, the done signal would never
    // come and this wait would run into its limit.
    EXPECT_TRUE(Wait_Until([&] { return reported == 1; }, 60000));
    EXPECT_EQ(std::vector<int>{0}, log->Snapshot(C::pPLY).frames);
}

// A settings file with every output key on, written under a fresh folder. The reader
// keeps one of the two packages: SenseXR for quad meshes, CatchLight for triangles.
class Settings_File_Start : public testing::TestWithParam<std::pair<const char*, C>> {};

// Reads a real settings file, starts an export and compares the paths, the folders on disk and the
// calls the exporters got with tables written out by hand. `dropped` is the package the reader
// switches off for that file.
TEST_P(Settings_File_Start, CreatesExactlyTheOutputFoldersAndPaths) {
    const auto [file, dropped] = GetParam();
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path()) + "/out";  // no separator at the end
    auto log = std::make_shared<Probe_Log>();
    Export_Manager manager(Probe_Bindings(log));
    Output_Settings settings;
    ASSERT_TRUE(Read_Output_Settings_File(
        QString::fromStdString(tarnel_test::SourcePath(std::string("tests/data/export_manager/") + file)), settings));
    settings.Output_Folder = folder;
    manager.Set_Output_Settings(settings);

    ASSERT_TRUE(manager.Start_Export());
    EXPECT_TRUE(manager.Is_Exporting());
    EXPECT_TRUE(manager.Is_First_Frame());
    // The start appends the missing separator and stores the result, so paths can be built by
    // plain concatenation afterwards.
    EXPECT_EQ(folder + "/", manager.Get_Output_Settings().Output_Folder);

    const QString base = folder + "/take";
    // "out" does not exist before the start, so it has to be created along with the output
    // folders. The "take_ABC_TEXTURE" folder comes with gSenseXR but is not the path of any
    // output, which is why it is added by hand.
    std::set<QString> expected_entries = {"out"};
    if (dropped != C::gSenseXR)
        expected_entries.insert("out/take_ABC_TEXTURE");
    for (const auto& [code, suffix] : Expected_Suffixes) {
        // The dropped output must have an empty path. That does not end in a slash, so no folder
        // is expected for it either.
        const QString path = code == dropped ? QString() : base + suffix;
        EXPECT_EQ(path, manager.Output_Path(code)) << Info_Of(code).name;
        EXPECT_TRUE(manager.Is_Answered(code));
        // Only suffixes ending in a slash are folders. "_PLY_geo/" loses its last character and
        // becomes "out/take_PLY_geo", the form in which Entries_Under lists it; "_geo.abc" adds
        // nothing, because the start must not create the files.
        if (path.endsWith('/'))
            expected_entries.insert("out/take" + QString::fromLatin1(suffix).chopped(1));
    }
    EXPECT_EQ(base + ".fbx", manager.FBX_Path());
    // Compares whole sets, so a surplus folder or file fails the test just as a missing one does.
    EXPECT_EQ(expected_entries, Entries_Under(QString::fromStdString(dir.path())));

    ASSERT_TRUE(manager.Wait_For_Exporters(60000));
    // Every exporter is configured exactly once per start, the dropped one included: its event is
    // "configure " followed by an empty path.
    for (const auto& [code, suffix] : Expected_Suffixes)
        EXPECT_EQ(QStringList{"configure " + manager.Output_Path(code)}, log->Snapshot(code).events)
            << Info_Of(code).name;
}

INSTANTIATE_TEST_SUITE_P(QuadsAndTriangles, Settings_File_Start,
                         testing::Values(std::make_pair("all_outputs.zSettings", C::gCatchLight),
                                         std::make_pair("all_outputs_triangles.zSettings", C::gSenseXR)));

// All four outputs are single files, so not even the "out" folder may appear at the start. Paths
// are still assigned to the outputs that are on, and stay empty for those that are off.
TEST(ExportManager, StartWithOnlyFileOutputsCreatesNoFolder) {
    TempDir dir;
    Export_Manager manager(Probe_Bindings(std::make_shared<Probe_Log>()));
    Output_Settings settings;
    settings.Output_Folder = QString::fromStdString(dir.path()) + "/out/";
    settings.Output_Filename = "take";
    settings.Geom_Alembic = true;
    settings.Point_UnityCoder = true;
    settings.Video = true;
    settings.FBX = true;
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());
    EXPECT_TRUE(Entries_Under(QString::fromStdString(dir.path())).empty());
    EXPECT_EQ(settings.Output_Folder + "take.bin", manager.Output_Path(C::pUCo));
    EXPECT_TRUE(manager.Output_Path(C::gPLY).isEmpty());
}

TEST(ExportManager, FolderThatCannotBeCreatedIsLoggedAndStartStillSucceeds) {
    TempDir dir;
    Log_Capture log;
    const QString blocker = QString::fromStdString(dir.path()) + "/file";
    Touch_File(blocker);
    Export_Manager manager(Probe_Bindings(std::make_shared<Probe_Log>()));
    Output_Settings settings;
    settings.Output_Folder = blocker;  // a file: nothing can be created under it
    settings.Output_Filename = "take";
    settings.Geom_PLY = true;
    settings.Point_PLY = true;
    manager.Set_Output_Settings(settings);
    EXPECT_TRUE(manager.Start_Export());
    // The message names the full path of the folder that failed, with its trailing slash, and
    // appears once.
    EXPECT_EQ(1, log.Count("Couldn't create output folder:\t\t" + blocker + "/take_PLY_geo/"));
    EXPECT_EQ(0, log.Count("take_PLY_points")) << "the folders after the first failure are not attempted";
}

// Each case starts from settings with all outputs on, changes them through `setup`, creates the
// entries in `existing` and compares the resulting list. An output is listed only if it is on and
// its entry exists as the right kind, file or folder.
TEST(ExportManager, ExistingOutputsAreListedInQuestionOrder) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path()) + "/";
    struct Case {
        const char* what;
        std::function<void(Output_Settings&)> setup;
        QStringList existing;  // created before the test ("/" at the end: a folder)
        QString list;
    };
    // The second case creates the FBX file first, yet it is listed last: the order is that of the
    // question, not that of the disk. Video codec 2 looks for take.mpg and 5 for take.avi, while
    // the unknown 9 leaves the bare name "take". Both XYZ folders are looked for whatever the
    // colour setting says.
    const Case cases[] = {
        {"nothing exists", [](Output_Settings&) {}, {}, ""},
        {"several, in list order", [](Output_Settings&) {},
         {"take.fbx", "take_PTS/", "take_OpenVDB_points/", "take_geo.abc"},
         "Alembic (geometry)\nOpenVDB (points)\nPTS\nSensor Transforms FBX\n"},
        {"XYZRGB folder while colours are off", [](Output_Settings& s) { s.Point_XYZ_Colors = false; },
         {"take_XYZRGB/"}, "XYZRGB\n"},
        {"both XYZ folders", [](Output_Settings&) {}, {"take_XYZ/", "take_XYZRGB/"}, "XYZ\nXYZRGB\n"},
        {"video named by its codec", [](Output_Settings& s) { s.Video_Codec = 2; }, {"take.mpg"}, "Video\n"},
        {"video of another codec", [](Output_Settings& s) { s.Video_Codec = 2; }, {"take.mp4"}, ""},
        {"video of an unknown codec", [](Output_Settings& s) { s.Video_Codec = 9; }, {"take"}, "Video\n"},
        {"raw depth folder is never listed", [](Output_Settings&) {}, {"take_PNG_rawDepth/"}, ""},
        {"a file where a folder output goes", [](Output_Settings&) {}, {"take_PLY_geo"}, ""},
        {"switched-off output", [](Output_Settings& s) { s.Geom_Alembic = false; }, {"take_geo.abc"}, ""},
        {"EXR before video", [](Output_Settings& s) { s.Video_Codec = 5; }, {"take.avi", "take_EXR_rawDepth/"},
         "EXR\nVideo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is rebuilt for each case, so entries left by the case before cannot slip into
        // the next list.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const QString& entry : c.existing) {
            if (entry.endsWith('/'))
                QDir().mkpath(folder + entry);
            else
                Touch_File(folder + entry);
        }
        Output_Settings settings = All_Outputs_Settings(folder);
        c.setup(settings);
        EXPECT_EQ(c.list, Existing_Outputs_List(settings));
    }
}

// Starts the same manager twice with the same settings, first declining and then accepting, so it
// also shows that a declined start leaves the manager able to start again.
TEST(ExportManager, OverwriteQuestionIsAskedAndItsAnswerDecides) {
    TempDir dir;
    Log_Capture log;
    const QString folder = QString::fromStdString(dir.path()) + "/";
    // Two of the three outputs exist beforehand. The PLY points do not, so they must be missing
    // from the question, and their folder shows later whether a start went ahead.
    QDir().mkpath(folder + "take_PLY_geo");
    Touch_File(folder + "take.bin");
    auto probes = std::make_shared<Probe_Log>();
    Export_Manager manager(Probe_Bindings(probes));
    Output_Settings settings;
    settings.Output_Folder = folder;
    settings.Output_Filename = "take";
    settings.Geom_PLY = true;
    settings.Point_UnityCoder = true;
    settings.Point_PLY = true;
    settings.Warn_For_File_Overwrite = true;
    manager.Set_Output_Settings(settings);

    Box_Answer cancel(QMessageBox::Cancel);
    cancel.Arm();
    EXPECT_FALSE(manager.Start_Export());
    EXPECT_EQ(1, cancel.shown);
    EXPECT_EQ("Warning", cancel.title);
    // Each listed name ends with a newline. The one after "Unity Coder" and the two before the
    // closing question add up to the three in a row.
    EXPECT_EQ("Possibly about to overwrite some files\n\nPLY (geometry)\nUnity Coder\n\n\nAre you sure?", cancel.text);
    EXPECT_EQ(QMessageBox::Warning, cancel.icon);
    EXPECT_EQ(QMessageBox::Ok | QMessageBox::Cancel, cancel.buttons);
    EXPECT_EQ(QMessageBox::Ok, cancel.default_button);
    EXPECT_TRUE(cancel.stays_on_top);
    EXPECT_TRUE(log.Contains("Export canceled by user due to file overwrite detection"));
    EXPECT_FALSE(manager.Is_Exporting()) << "a declined start exports nothing";
    EXPECT_TRUE(manager.Output_Path(C::gPLY).isEmpty()) << "no path assigned";
    EXPECT_FALSE(QDir(folder + "take_PLY_points").exists()) << "no folder created";

    Box_Answer ok(QMessageBox::Ok);
    ok.Arm();
    EXPECT_TRUE(manager.Start_Export());
    EXPECT_EQ(1, ok.shown);
    EXPECT_TRUE(manager.Is_Exporting());
    EXPECT_TRUE(QDir(folder + "take_PLY_points").exists());
}

TEST(ExportManager, NoQuestionWhenWarningIsOff) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path()) + "/";
    Output_Settings settings = All_Outputs_Settings(folder);
    Export_Manager manager(Probe_Bindings(std::make_shared<Probe_Log>()));
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());  // creates every output folder
    // Adds the files beside the folders made by the first start, so a question would have plenty
    // to list if it were asked.
    for (const char* file : {"take_geo.abc", "take.abc", "take_points.abc", "take.bin", "take.mp4", "take.fbx"})
        Touch_File(folder + file);

    // Answers Cancel on purpose: if a box did appear, the start would return false instead of
    // blocking the test, and `shown` would be 1.
    Box_Answer never(QMessageBox::Cancel);
    never.Arm();
    EXPECT_TRUE(manager.Start_Export());
    EXPECT_EQ(0, never.shown);
    QApplication::processEvents();
}

// The settings the real exporters hold after a start (read once their threads are idle).
TEST(ExportManager, RealExportersGetTheTimelineSettings) {
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path()) + "/";
    Export_Manager manager;
    Output_Settings settings;
    settings.Output_Folder = folder;
    settings.Output_Filename = "take";
    settings.Warn_For_File_Overwrite = false;
    settings.Geom_PLY = true;
    settings.Geom_PLY_Texture = 1;
    settings.Geom_OBJ = true;
    settings.Geom_OBJ_Material_Texture = 1;  // JPG, which is off
    settings.JPG = false;
    settings.TIFF = true;
    settings.TIFF_Compression = 6;
    settings.Point_UnityCoder = true;
    // Both ends count: frames 10 to 29 make 29 - 10 + 1 = 20, the Frame_Count checked below.
    settings.Export_Start_Frame = 10;
    settings.Export_End_Frame = 29;
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());
    // The exporters live on other threads and their fields are read directly from here, so those
    // threads have to be idle first. The same holds after the second start.
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));

    // Geom_PLY_Texture 1 writes texture coordinates without colours, and 2, used in the second
    // timeline, does the reverse. The pointers taken here are used again after that start, so a
    // start has to configure the existing exporters, not replace them.
    auto* ply = static_cast<Exporter_PLY*>(manager.Output_Exporter(C::gPLY));
    EXPECT_TRUE(ply->Mesh);
    EXPECT_TRUE(ply->Write_UVs);
    EXPECT_FALSE(ply->Write_Colors);
    EXPECT_EQ(folder + "take_PLY_geo/", ply->Output_Folder);
    auto* obj = static_cast<Exporter_OBJ*>(manager.Output_Exporter(C::gOBJ));
    EXPECT_TRUE(obj->Texture_Folder.isEmpty());
    EXPECT_FALSE(obj->Write_Normals);
    auto* tiff = static_cast<Exporter_FreeImage*>(manager.Output_Exporter(C::tTIF));
    EXPECT_EQ(Exporter_FreeImage::TIFF, tiff->Image_Format);
    EXPECT_EQ(0x800, tiff->Flags);
    EXPECT_FALSE(tiff->Folder_Naming);
    auto* unity = static_cast<Exporter_UnityCoder*>(manager.Output_Exporter(C::pUCo));
    EXPECT_EQ(20, unity->Frame_Count);
    EXPECT_EQ(folder + "take.bin", unity->Path);
    EXPECT_FALSE(unity->Is_Open()) << "opened at the first exported frame, not at the start";

    // Second timeline: texture coordinates off, colours on; the OBJ names the JPG folder;
    // a compression choice outside the table keeps the flags.
    settings.Geom_PLY_Texture = 2;
    settings.JPG = true;
    settings.TIFF_Compression = 17;
    manager.Set_Output_Settings(settings);
    ASSERT_TRUE(manager.Start_Export());
    ASSERT_TRUE(manager.Wait_For_Exporters(60000));
    EXPECT_FALSE(ply->Write_UVs);
    EXPECT_TRUE(ply->Write_Colors);
    EXPECT_EQ(folder + "take_JPG/", obj->Texture_Folder);
    // Still the value that choice 6 gave in the first timeline. This check depends on the order of
    // the two starts, because choice 17 sets nothing of its own.
    EXPECT_EQ(0x800, tiff->Flags);
}

}  // namespace
