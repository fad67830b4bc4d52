// Files of other writers beside the run's own: a data file or a volume that another archiver
// created under the name the run had chosen, a clear-job file or its temporary that another
// writer made meanwhile, and a record of volumes that names files the run never created. The run
// takes the next free name; it never writes into, replaces or removes what is not its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ArchiveRunFixture.h"
#include "CreateNewArch.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "Paths.h"
#include "RunStop.h"
#include "TestProcess.h"
#include "VolumeRecord.h"

namespace {

using namespace archrun;

const std::string kOthers = "another writer's bytes";

class OtherWritersTest : public ArchiveRunTest {
protected:
    void TearDown() override
    {
        ArmTestPause("");
        plat::SetDirSyncObserverForTests({});
        ArchiveRunTest::TearDown();
    }

    // Runs work on a thread of its own that is held once a new volume's name is chosen and
    // recorded; meanwhile another writer creates othersFile. Then the work goes on to its end.
    void WithAnotherWriterAtTheNewVolume(const std::function<void()>& work, const std::string& othersFile)
    {
        plat::NamedMutex pause;
        ASSERT_TRUE(pause.Create(kTestPauseMutexName));
        ASSERT_EQ(pause.Wait(0), plat::WAIT_OBJECT_0);
        ArmTestPause("new volume");
        std::thread worker(work);
        const bool held = testutil::Eventually([&] { return Logged("Test pause at [new volume]"); });
        if (held)
            testutil::WriteFile(othersFile, kOthers);
        pause.Release();
        worker.join();
        ASSERT_TRUE(held);
    }

    std::string ArchName()
    {
        const plat::IniFile ini(program + "archs.ini");
        const auto sections = ini.ReadSections();
        return sections.size() == 1 ? ini.ReadString(sections.front(), "ArchName", "") : "<no single section>";
    }
};

// The first volume's name is taken by another archiver between its choice and the volume's
// creation: the run goes on with the next run number; when it then fails, it removes only its
// own volume.
class FirstVolumeTakenTest : public OtherWritersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FirstVolumeTakenTest, TheRunTakesTheNextNumberAndLeavesTheOtherFileAlone)
{
    const bool runFails = GetParam();
    FillClient();
    fixture.reset();
    if (runFails)
        plat::ArmWriteFault("_02_01.dat", 0, ENOSPC);
    WithAnotherWriterAtTheNewVolume([] { CreateNewArch("Занятое имя"); }, DataFile(1));

    EXPECT_TRUE(testutil::ReadFile(DataFile(1)) == kOthers);
    if (runFails) {
        EXPECT_FALSE(testutil::Exists(DataFile(2)));
        EXPECT_FALSE(testutil::Exists(program + "archs.ini"));
        EXPECT_TRUE(ClearJobFiles().empty());
        return;
    }
    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    EXPECT_TRUE(Logged("Arch data file name [" + DataFile(2) + "]"));
    EXPECT_EQ(ArchName(), DataFile(2));
    const auto records = Parse(DataFile(2));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, uint32_t(DbRecord));
    EXPECT_EQ(ClearJobFiles(), std::vector<std::string>{"jobv2_0001.txt"});
    EXPECT_FALSE(testutil::Exists(program + "data/volumes.lst"));
}

INSTANTIATE_TEST_SUITE_P(Run, FirstVolumeTakenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThatFails" : "ThatSucceeds");
                         });

// A further volume's name is taken between its choice and its creation: the writer goes on with the
// next free number, and the record of the run's volumes names only the volumes it created.
TEST_F(OtherWritersTest, ContinuationNameTakenMeanwhileGoesToTheNextNumber)
{
    // The record as a run keeps it once its first volume is created.
    ASSERT_TRUE(BeginVolumeRecord(DataFile(1)));
    ASSERT_TRUE(RecordVolumeCreated(DataFile(1)));
    const std::string src = client + "big/";
    testutil::WriteFile(src + "a.bin", std::string(3000, 'a'));
    testutil::WriteFile(src + "b.bin", std::string(3000, 'b'));
    SetVolumeLimitForTests(4000);
    char volume[kArchVolumePathSize] = {};
    std::snprintf(volume, sizeof volume, "%s", DataFile(1).c_str());
    bool exported = false;
    WithAnotherWriterAtTheNewVolume([&] { exported = ExportToArch(src, "\\big\\", volume, false, 2, ""); },
                                    DataFile(1, 2));

    EXPECT_TRUE(exported);
    EXPECT_EQ(std::string(volume), DataFile(1, 3));
    EXPECT_TRUE(testutil::ReadFile(DataFile(1, 2)) == kOthers);
    std::set<std::string> files;
    for (const ArchRecord& r : Parse(DataFile(1)))
        if (r.kind == FileRecord)
            files.insert(r.name + ":" + r.data.substr(0, 1) + std::to_string(r.data.size()));
    EXPECT_EQ(files, (std::set<std::string>{"\\big\\a.bin:a3000", "\\big\\b.bin:b3000"}));
    EXPECT_EQ(RecordedVolumes(), (std::vector<std::string>{DataFile(1), DataFile(1, 3)}));
    EXPECT_TRUE(RemoveRecordedVolumes());
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_FALSE(testutil::Exists(DataFile(1, 3)));
    EXPECT_TRUE(testutil::ReadFile(DataFile(1, 2)) == kOthers);
}

// Another writer makes a clear-job file of the number the run chose: its temporary, before the
// run writes its own, or the published file, before the run publishes. The run's file takes the
// next number; the other one stays as it was.
class ClearJobTakenTest : public OtherWritersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClearJobTakenTest, TheClearJobTakesTheNextNumberAndLeavesTheOtherFileAlone)
{
    const bool published = GetParam();
    FillClient();
    fixture.reset();
    const std::string jobs = client + "clearjob/";
    const std::string others = jobs + (published ? "jobv2_0001.txt" : ".jobv2_0001.txt.part");
    // The archive folder is synced just before the clear-job file is written; the program folder
    // once the archive is listed, when the run's own temporary is written.
    plat::SetDirSyncObserverForTests([&](const std::string& folder) {
        const bool now = published ? folder == program && testutil::Exists(jobs + ".jobv2_0001.txt.part")
                                   : folder == archives;
        if (now && !testutil::Exists(others))
            testutil::WriteFile(others, kOthers);
        return true;
    });
    CreateNewArch("Занятое задание");
    plat::SetDirSyncObserverForTests({});

    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    EXPECT_TRUE(testutil::ReadFile(others) == kOthers);
    std::vector<std::string> expected{plat::FileNameOf(others), "jobv2_0002.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ClearJobFiles(), expected);
    const std::vector<std::string> lines = testutil::ReadLines(jobs + "jobv2_0002.txt");
    ASSERT_EQ(lines.size(), 1u + 5 * 5);
    EXPECT_EQ(lines[1], std::to_string(ids.m1));
    EXPECT_EQ(window.Label(27), "5");
}

INSTANTIATE_TEST_SUITE_P(Other, ClearJobTakenTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "PublishedFile" : "Temporary");
});

// The record of a killed run's volumes is trusted only as far as it names files the run can have
// created: volumes of its own archive's series, in the folder of its first volume, regular files,
// created. Nothing else it names is removed, and a link is never followed.
TEST_F(OtherWritersTest, KilledRunsRecordRemovesOnlyItsOwnVolumes)
{
    FillClient();
    fixture.reset();
    const std::string elsewhere = client + "elsewhere/";
    const std::string first = archives + "quor_arch_20200101_01_01.dat";
    const std::string ownNext = archives + "quor_arch_20200101_01_02.dat";
    const std::string otherSeries = archives + "quor_arch_20200101_02_03.dat";
    const std::string notAVolume = archives + "notes.dat";
    const std::string otherFolder = elsewhere + "quor_arch_20200101_01_04.dat";
    const std::string viaParent = archives + "../elsewhere/quor_arch_20200101_01_05.dat";
    const std::string link = archives + "quor_arch_20200101_01_06.dat";
    const std::string linkTarget = elsewhere + "target.dat";
    const std::string notCreated = archives + "quor_arch_20200101_01_07.dat"; // another writer's
    for (const std::string& path : {first, ownNext, otherSeries, notAVolume, otherFolder, linkTarget, notCreated})
        testutil::WriteFile(path, kOthers);
    testutil::WriteFile(elsewhere + "quor_arch_20200101_01_05.dat", kOthers);
    ASSERT_EQ(::symlink(linkTarget.c_str(), link.c_str()), 0);
    // Each volume the run created is named twice: before and after its creation.
    std::string record;
    for (const std::string& created : {first, ownNext, otherSeries, notAVolume, otherFolder, viaParent, link})
        record += created + "\n" + created + "\n";
    record += notCreated + "\n";
    testutil::WriteFile(program + "data/volumes.lst", record);

    CreateNewArch("После сбоя");

    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    EXPECT_FALSE(testutil::Exists(first));
    EXPECT_FALSE(testutil::Exists(ownNext));
    for (const std::string& kept : {otherSeries, notAVolume, otherFolder, viaParent, linkTarget, notCreated})
        EXPECT_TRUE(testutil::ReadFile(kept) == kOthers) << kept;
    struct stat st {};
    EXPECT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

} // namespace
