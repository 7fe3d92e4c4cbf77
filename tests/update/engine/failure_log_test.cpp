// A failed update tells the log what failed and where: the file, the address, the HTTP status
// or the system's error, so that support can see more than "Update error".

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "engine_test_support.h"
#include "update/staging_area.h"

namespace {

using namespace engine_testing;
using update::UpdateState;

class FailureLogTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    base::SetLogSink([this](base::LogLevel level, std::string_view area, std::string_view text) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(base::FormatLogLine(level, area, text));
    });
  }
  void TearDown() override {
    base::SetLogSink({});
    EngineTest::TearDown();
  }

  // The lines that hold every one of `parts`.
  std::vector<std::string> LinesWith(const std::vector<std::string>& parts) {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) found.push_back(line);
    }
    return found;
  }
  std::string AllLines() {
    const std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(FailureLogTest, MissingBlobNamesTheFileTheAddressAndTheStatus) {
  const Tree tree = {{"a.txt", "a"}, {"b.bin", Content(5000, 1)}};
  Publish("1", tree);
  const std::string blob = BlobRequestPath(Md5Hex(tree.at("b.bin")));
  devserver::PathFault missing;
  missing.path = blob;
  missing.fault.kind = devserver::FaultKind::kNotFound;
  server().faults().Add(missing);

  const auto engine = RunEngine();

  ASSERT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_FALSE(LinesWith({"warning [update]", "b.bin", blob, "HTTP status 404"}).empty())
      << AllLines();
  EXPECT_EQ(LinesWith({"error [update]", engine->failureReason()}).size(), 1u) << AllLines();
}

TEST_F(FailureLogTest, WrongDocumentKeyIsLoggedAtTheCommitHead) {
  Publish("1", {{"a.txt", "a"}});
  update::UpdateEngineSettings settings = Settings();
  settings.documentKey = std::string(56, 'w');

  const auto engine = RunEngine(std::move(settings));

  ASSERT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_EQ(LinesWith({"error [update]", "commit head from ", "documentKey"}).size(), 1u)
      << AllLines();
}

// A file that cannot be written: the name its staging file gets is taken by a folder, which
// clearing the work folder leaves alone. The attempt fails with the file named; the next pass
// stages under a fresh name.
TEST_F(FailureLogTest, FailingWriteNamesTheFile) {
  const Tree tree = {{"big.bin", Content(200000, 4)}};
  Publish("1", tree);
  const std::string_view folderName = update::kWorkFolder.substr(2, update::kWorkFolder.size() - 3);
  const fs::path workFolder = Game() / std::string(folderName);
  fs::create_directories(workFolder / "1.decoded");

  const auto engine = RunEngine();

  EXPECT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_FALSE(
      LinesWith({"warning [update]", "big.bin (attempt 1)", "cannot create", "1.decoded"}).empty())
      << AllLines();
  fs::remove_all(workFolder);
  EXPECT_EQ(ReadTree(Game()), tree);
}

}  // namespace
