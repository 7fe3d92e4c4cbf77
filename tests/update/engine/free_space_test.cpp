// An update that does not fit on the installation's volume is refused before it touches anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "support/native_system.h"
#include "support/temp_dir.h"
#include "update/update_engine.h"

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

using namespace engine_testing;
using update::FailureKind;
using update::UpdateState;

std::uint64_t BlobSize(const TestRecord& record) {
  return record.fileType == 2 ? record.content.size() : LzmaAlone(record.content).size();
}

// What an installation looks like after a refused update: exactly as before, with no trace of
// the run and no blob fetched.
void ExpectUntouched(const fs::path& game, const Tree& before, const std::string& iniBefore,
                     Server& server) {
  EXPECT_EQ(ReadTree(game), before);
  EXPECT_EQ(fs::exists(game / "update.ini") ? testing_support::ReadFileBytes(game / "update.ini")
                                            : "<absent>",
            iniBefore);
  EXPECT_TRUE(LeftoverFiles(game).empty());
  EXPECT_EQ(server.CountRequests("/blobs/"), 0u);
}

// The room counted for each kind of work: what a file grows by, plus what the download workers
// hold at once (the old file until the new one replaces it; a blob is decoded as it arrives and
// never stored beside its content).
TEST_F(EngineTest, NeededRoomCountsGrowthAndWhatTheWorkersHold) {
  const std::string a = Content(3000, 1);
  const std::string b = Content(1000, 2);
  const std::string old = Content(5000, 3);
  const std::string smaller = Content(3000, 4);
  const std::string launcher = Content(700, 5);
  const TestRecord plainA{.clientFileName = "a.bin", .content = a};
  const TestRecord plainB{.clientFileName = "b.bin", .content = b};
  const TestRecord containerA{.clientFileName = "a.bin", .content = a, .fileType = 2};
  const std::uint64_t A = BlobSize(plainA);
  const std::uint64_t B = BlobSize(plainB);
  const Tree twoOldFiles = {{"a.bin", old}, {"b.bin", Content(4000, 6)}};
  const std::vector<TestRecord> twoSmallerFiles = {
      {.clientFileName = "a.bin", .content = smaller, .fileType = 2},
      {.clientFileName = "b.bin", .content = b, .fileType = 2}};

  struct Case {
    const char* name;
    Tree local;
    std::vector<TestRecord> records;
    unsigned workers;
    std::uint64_t needed;
  };
  const Case cases[] = {
      {"new plain files take their blobs' size", {}, {plainA, plainB}, 2, A + B},
      {"a container is its own blob", {}, {containerA}, 2, a.size()},
      {"a smaller file over a larger one only holds room while in flight",
       {{"a.bin", old}},
       {{.clientFileName = "a.bin", .content = smaller, .fileType = 2}},
       2,
       smaller.size()},
      {"replacements in flight at once, two workers", twoOldFiles, twoSmallerFiles, 2,
       smaller.size() + b.size()},
      {"replacements in flight at once, one worker holds the larger", twoOldFiles, twoSmallerFiles,
       1, smaller.size()},
      {"a larger plain file over a smaller one grows",
       {{"a.bin", b}},
       {plainA},
       2,
       (A - b.size()) + b.size()},
      {"deletes and up-to-date files take nothing",
       {{"gone.bin", old}, {"b.bin", b}},
       {{.clientFileName = "gone.bin", .action = 2}, plainB, plainA},
       2,
       A},
      {"a self-update counts the launcher alone",
       {},
       {plainA, {.clientFileName = "launcher.exe", .content = launcher}, plainB},
       2,
       LzmaAlone(launcher).size()},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Game());
    fs::create_directories(Game());
    WriteTree(Game(), c.local);
    HandRepository(Repository()).WriteFullTree("c1", c.records);
    PlanningSteps steps(Settings());
    const update::ScanResult scan = steps.PlanFromTree(system_.Windows());
    EXPECT_EQ(update::SpaceNeeded(scan.workList, scan.launcherUpdatePending, c.workers,
                                  steps.settings.resumableBlobBytes),
              c.needed);
  }
}

// One byte short of the room needed, nothing is touched and the failure gives both figures;
// nothing is remembered, so the next start checks again, and exactly enough room will do.
TEST_F(EngineTest, UpdateThatDoesNotFitIsRefusedUntilThereIsRoom) {
  const Tree local = {{"gone.bin", Content(5000, 3)}, {"b.bin", Content(1000, 2)}};
  WriteTree(Game(), local);
  HandRepository repository(Repository());
  repository.WriteHead("c1", "1.0");
  repository.WriteFullTree("c1", {{.clientFileName = "gone.bin", .action = 2},
                                  {.clientFileName = "a.bin", .content = Content(3000, 1)},
                                  {.clientFileName = "b.bin", .content = Content(1500, 4)}});
  const std::uint64_t needed = [&] {
    PlanningSteps steps(Settings());
    const update::ScanResult scan = steps.PlanFromTree(system_.Windows());
    // The run's download workers: the test settings name their number.
    return update::SpaceNeeded(scan.workList, scan.launcherUpdatePending,
                               steps.settings.downloadThreads, steps.settings.resumableBlobBytes);
  }();
  server().ClearRequests();

  system_.availableSpace = needed - 1;
  const auto refused = RunEngine();
  ASSERT_EQ(refused->progress().state, UpdateState::Failed);
  EXPECT_EQ(refused->failureKind(), FailureKind::NotEnoughSpace);
  EXPECT_EQ(refused->spaceShortage().needed, needed);
  EXPECT_EQ(refused->spaceShortage().available, needed - 1);
  EXPECT_NE(refused->failureReason().find(std::to_string(needed)), std::string::npos)
      << refused->failureReason();
  ExpectUntouched(Game(), local, "<absent>", server());

  system_.availableSpace = needed;
  const auto fitted = RunEngine();
  EXPECT_EQ(fitted->progress().state, UpdateState::Finished) << fitted->failureReason();
  EXPECT_EQ(fitted->failureKind(), FailureKind::None);
  EXPECT_FALSE(fs::exists(Game() / "gone.bin"));
}

// A system that cannot tell the free space does not keep the player from updating.
TEST_F(EngineTest, UnknownFreeSpaceIsNoReasonToRefuse) {
  const Tree tree = {{"a.bin", Content(5000, 1)}};
  Publish("1.0", tree);
  system_.availableSpace = std::nullopt;
  const auto engine = RunEngine();
  EXPECT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), tree);
}

// Other failures keep their own kind, so that only a real shortage is reported as one.
TEST_F(EngineTest, OtherFailuresAreNotShortages) {
  fs::create_directories(Repository());  // no head
  const auto engine = RunEngine();
  EXPECT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_EQ(engine->failureKind(), FailureKind::Other);
}

TEST(AvailableSpace, TheNativeSystemMeasuresExistingDirectories) {
  testing_support::TempDir temp;
  testing_support::NativeSystem system;
  const std::optional<std::uint64_t> free = system.AvailableSpace(temp.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(system.AvailableSpace(temp / "missing" / "deeper").has_value());
}

#ifdef __linux__

// A tmpfs of a few megabytes in a mount namespace of this test process alone: it vanishes with the
// process, however the test ends, and no other process ever sees it.
class SmallVolume {
 public:
  // Why the volume cannot be made here; empty when it was mounted on `dir`.
  std::string Mount(const fs::path& dir, const char* size) {
    if (::geteuid() != 0) return "mounting a small file system needs root";
    if (::unshare(CLONE_NEWNS) != 0) return Failure("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return Failure("making the mounts private");
    }
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      return Failure("mount -t tmpfs");
    }
    dir_ = dir;
    return {};
  }
  bool Resize(const char* size) {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT,
                   (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallVolume() {
    if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }

 private:
  static std::string Failure(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
  }
  fs::path dir_;
};

// The real free space of the volume, as the launcher asks for it.
class NativeSpaceSystem : public GameWatchingSystem {
 public:
  std::optional<std::uint64_t> AvailableSpace(const fs::path& path) const override {
    return native_.AvailableSpace(path);
  }

 private:
  testing_support::NativeSystem native_;
};

class SmallVolumeTest : public EngineTest {
 protected:
  std::unique_ptr<update::UpdateEngine> RunOnVolume() {
    auto engine = std::make_unique<update::UpdateEngine>(Settings(), volumeSystem_);
    engine->Run();
    return engine;
  }

  NativeSpaceSystem volumeSystem_;
};

TEST_F(SmallVolumeTest, UpdateThatDoesNotFitLeavesTheInstallationAsItWas) {
  SmallVolume volume;
  if (const std::string why = volume.Mount(Game(), "4m"); !why.empty()) GTEST_SKIP() << why;

  const Tree v1 = {{"a.bin", Content(200000, 1)}, {"story.txt", Content(50000, 2, true)}};
  Publish("1.0", v1);
  ASSERT_EQ(RunOnVolume()->progress().state, UpdateState::Finished);
  const std::string iniV1 = testing_support::ReadFileBytes(Game() / "update.ini");

  // Five megabytes that do not compress cannot fit on the volume at all.
  Tree v2 = v1;
  v2["story.txt"] = Content(60000, 3, true);
  v2["big.bin"] = Content(5 << 20, 4);
  Publish("2.0", v2);
  server().ClearRequests();
  const auto refused = RunOnVolume();
  ASSERT_EQ(refused->progress().state, UpdateState::Failed);
  EXPECT_EQ(refused->failureKind(), FailureKind::NotEnoughSpace) << refused->failureReason();
  const update::SpaceShortage shortage = refused->spaceShortage();
  EXPECT_LT(shortage.available, std::uint64_t{4} << 20);
  EXPECT_GT(shortage.needed, std::uint64_t{5} << 20);
  ExpectUntouched(Game(), v1, iniV1, server());

  // With room made, the next start completes.
  ASSERT_TRUE(volume.Resize("16m"));
  const auto fitted = RunOnVolume();
  ASSERT_EQ(fitted->progress().state, UpdateState::Finished) << fitted->failureReason();
  EXPECT_EQ(ReadTree(Game()), v2);
  EXPECT_EQ(ReadInstalled(Game()).version, "2.0");
}

// Text compresses far below its size, so the check that errs low lets an update start that the
// volume cannot hold; the disk fills up while the file is decoded. The failure says so, with the
// system's own error, and the installation keeps what it had.
TEST_F(SmallVolumeTest, VolumeThatFillsUpMidwayIsNamedAsAFullDisk) {
  SmallVolume volume;
  if (const std::string why = volume.Mount(Game(), "1m"); !why.empty()) GTEST_SKIP() << why;
  Publish("1.0", {{"story.txt", std::string(3 << 20, 'a')}});

  const auto engine = RunOnVolume();

  ASSERT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_EQ(engine->failureKind(), FailureKind::Other);
  EXPECT_EQ(engine->failure().kind, base::ErrorKind::Space) << engine->failureReason();
  EXPECT_EQ(engine->failure().code.value, ENOSPC);
  EXPECT_NE(engine->failureReason().find("story.txt"), std::string::npos);
  EXPECT_NE(engine->failureReason().find("disk full: cannot write "), std::string::npos)
      << engine->failureReason();
  EXPECT_NE(engine->failureReason().find("(errno 28)"), std::string::npos);
  EXPECT_FALSE(fs::exists(Game() / "story.txt"));
  EXPECT_FALSE(fs::exists(Game() / "update.ini"));
}

#endif

}  // namespace
