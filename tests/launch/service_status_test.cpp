/*
 * Runs CheckServiceStatus against a status host on loopback and checks whether the answer holds
 * the start, is reported and carries the right message. The fixture starts the host, points the
 * deployment settings at its port and keeps a temporary launcher directory, where update.ini may
 * hold the maintenance switch. A test first hands the host an answer with SetAnswer and then calls
 * Check; the host's recorded requests show what was sent. The last test needs no running host: it
 * feeds command-line options to the parser and looks at the answer they build.
 */
#include "launch/service_status.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include "config/launcher_paths.h"
#include "devserver/status/status_host.h"
#include "support/temp_dir.h"

namespace launch {
namespace {

using namespace std::chrono_literals;
using devserver::StatusAnswer;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Fills in the messages even when `on` is false, so the "no maintenance" case also shows that text
// without the flag is not passed on. There is no Chinese entry, which lets the Chinese cases prove
// that msg_en is read.
StatusAnswer Maintenance(bool on) {
  StatusAnswer answer;
  answer.maintenance = on;
  answer.messages = {{"en", "Back at 10:00 UTC."},
                     {"pt", "Voltamos às 10:00 UTC."},
                     {"vi", "Quay lại lúc 10:00 UTC."}};
  return answer;
}

// Sets the body text itself instead of the flag and messages, for answers that are malformed or
// have the wrong JSON types.
StatusAnswer Body(std::string body, unsigned status = 200) {
  StatusAnswer answer;
  answer.body = std::move(body);
  answer.httpStatus = status;
  return answer;
}

class ServiceStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start());
    settings_.serviceStatusHost = "127.0.0.1";
    settings_.serviceStatusPort = host_.port();
  }

  MaintenanceStatus Check(base::Language language, std::chrono::milliseconds timeLimit = 5000ms,
                          std::size_t maxBodyBytes = 64 * 1024) {
    // A new LauncherIni for each call makes an update.ini written or removed between two cases
    // count in the next one.
    const config::LauncherIni ini(config::MakeLauncherPaths(dir_.path()));
    return CheckServiceStatus({settings_, ini, language, timeLimit, maxBodyBytes});
  }

  TempDir dir_;
  devserver::StatusHost host_;
  config::DeploymentSettings settings_;
};

TEST_F(ServiceStatusTest, AnswersDecideTheLaunch) {
  struct Case {
    const char* name;
    StatusAnswer answer;
    // Empty means that there is no update.ini at all. "0" lets the launch go on, while a missing
    // file, "1" and the unparsable "off" all leave maintenance in charge.
    std::optional<std::string> exitWhenMaintenance;  // update.ini [MAINTENANCE]
    base::Language language;
    bool stop;
    std::string message;
    // Kept apart from `stop`: with the switch at "0" maintenance is still reported with its
    // message, though the start is not held.
    bool reported;
  };
  StatusAnswer withoutMessages;
  withoutMessages.maintenance = true;
  StatusAnswer onlyEnglish;
  onlyEnglish.maintenance = true;
  onlyEnglish.messages = {{"en", "Maintenance until noon."}};
  // The document decides, not the status code: this 503 carries a valid document and holds the
  // start, while the 502 case below has an HTML body and does not.
  StatusAnswer unavailable = Maintenance(true);
  unavailable.httpStatus = 503;
  // msg_pt exists but is a number. The expected message is empty, so a bad entry for the language
  // does not fall back to msg_en.
  StatusAnswer numberMessage = Body(R"({"is_maintenance":true,"msg_pt":7,"msg_en":"x"})");

  const Case cases[] = {
      {"no maintenance", Maintenance(false), {}, base::Language::English, false, "", false},
      {"English", Maintenance(true), {}, base::Language::English, true, "Back at 10:00 UTC.", true},
      {"Portuguese",
       Maintenance(true),
       {},
       base::Language::Portuguese,
       true,
       "Voltamos às 10:00 UTC.",
       true},
      {"Vietnamese",
       Maintenance(true),
       {},
       base::Language::Vietnamese,
       true,
       "Quay lại lúc 10:00 UTC.",
       true},
      {"Chinese reads msg_en",
       Maintenance(true),
       {},
       base::Language::Chinese,
       true,
       "Back at 10:00 UTC.",
       true},
      {"Chinese with only msg_en",
       onlyEnglish,
       {},
       base::Language::Chinese,
       true,
       "Maintenance until noon.",
       true},
      {"no message for the language", onlyEnglish, {}, base::Language::Vietnamese, true, "", true},
      {"message not a string", numberMessage, {}, base::Language::Portuguese, true, "", true},
      {"no messages at all", withoutMessages, {}, base::Language::English, true, "", true},
      {"switched off", Maintenance(true), "0", base::Language::English, false, "Back at 10:00 UTC.",
       true},
      {"switch 1", Maintenance(true), "1", base::Language::English, true, "Back at 10:00 UTC.",
       true},
      {"unparsable switch", Maintenance(true), "off", base::Language::English, true,
       "Back at 10:00 UTC.", true},
      {"503 with the document",
       unavailable,
       {},
       base::Language::Portuguese,
       true,
       "Voltamos às 10:00 UTC.",
       true},
      {"string \"true\"",
       Body(R"({"is_maintenance":"true","msg_en":"x"})"),
       {},
       base::Language::English,
       false,
       "",
       false},
      {"number 1", Body(R"({"is_maintenance":1})"), {}, base::Language::English, false, "", false},
      {"member absent", Body(R"({"msg_en":"x"})"), {}, base::Language::English, false, "", false},
      {"array root",
       Body(R"([{"is_maintenance":true}])"),
       {},
       base::Language::English,
       false,
       "",
       false},
      {"HTML error page",
       Body("<html><body>502 Bad Gateway</body></html>", 502),
       {},
       base::Language::English,
       false,
       "",
       false},
      {"empty body", Body(""), {}, base::Language::English, false, "", false},
      {"trailing text",
       Body(R"({"is_maintenance":true} and more)"),
       {},
       base::Language::English,
       false,
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto updateIni = dir_ / "update.ini";
    // Drops the file of the previous case; otherwise the "0" of "switched off" would still apply
    // to later cases that expect a hold.
    std::filesystem::remove(updateIni);
    if (c.exitWhenMaintenance) {
      WriteFileBytes(updateIni,
                     "[MAINTENANCE]\r\nExitWhenMaintenance=" + *c.exitWhenMaintenance + "\r\n");
    }
    host_.SetAnswer(c.answer);
    const MaintenanceStatus status = Check(c.language);
    EXPECT_EQ(status.holdsStart, c.stop);
    EXPECT_EQ(status.reported, c.reported);
    EXPECT_EQ(status.message, c.message);
  }
  // The launcher only reads the switch.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "update.ini"));
}

TEST_F(ServiceStatusTest, RequestIsAPlainGetWithTheTick) {
  host_.SetAnswer(Maintenance(false));
  Check(base::Language::English);
  Check(base::Language::English);
  const auto requests = host_.requests();
  ASSERT_EQ(requests.size(), 2u);  // nothing is cached between presses
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(std::regex_match(request.target, std::regex("/maintenance_windows/-?[0-9]+")))
        << request.target;
    // The exact count makes one extra header field fail the test, and it must hold before the
    // fields are read by index.
    ASSERT_EQ(request.fields.size(), 2u);
    EXPECT_EQ(request.fields[0].first, "Host");
    EXPECT_EQ(request.fields[0].second, "127.0.0.1:" + std::to_string(host_.port()));
    EXPECT_EQ(request.fields[1].first, "User-Agent");
    EXPECT_EQ(request.fields[1].second, "Boost.Beast/318");
  }
}

TEST_F(ServiceStatusTest, HostOverridesApply) {
  settings_.serviceStatusHost = "status.quillmere.test";
  // The override changes where the connection goes, while the Host field below must keep the
  // configured name and port.
  settings_.hostOverrides[settings_.serviceStatusHost] = "127.0.0.1";
  host_.SetAnswer(Maintenance(true));
  EXPECT_TRUE(Check(base::Language::English).holdsStart);
  ASSERT_EQ(host_.requests().size(), 1u);
  EXPECT_EQ(host_.requests()[0].fields[0].second,
            "status.quillmere.test:" + std::to_string(host_.port()));
}

// A request that fails in any way counts as no maintenance, within the time limit.
TEST_F(ServiceStatusTest, FailedRequestsMeanNoMaintenance) {
  std::uint16_t closedPort = 0;
  {
    boost::asio::io_context context;
    // Port 0 lets the system choose a free port. The acceptor closes at the end of this block, so
    // a later connection to that port is refused.
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::address_v4::loopback(), 0});
    closedPort = acceptor.local_endpoint().port();
  }
  StatusAnswer drop = Maintenance(true);
  drop.mode = StatusAnswer::Mode::Drop;
  StatusAnswer stall = Maintenance(true);
  stall.mode = StatusAnswer::Mode::Stall;
  StatusAnswer large = Maintenance(true);
  // More than the 4096 bytes its case allows, but well within the 64 KiB of the others.
  large.messages["en"] = std::string(5000, 'm');

  struct Case {
    const char* name;
    StatusAnswer answer;
    std::uint16_t port;  // 0: the status host's
    std::size_t maxBodyBytes;
  };
  const Case cases[] = {
      {"refused", Maintenance(true), closedPort, 64 * 1024},
      {"dropped", drop, 0, 64 * 1024},
      {"silent", stall, 0, 64 * 1024},
      {"body too large", large, 0, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.SetAnswer(c.answer);
    settings_.serviceStatusPort = c.port != 0 ? c.port : host_.port();
    const auto start = std::chrono::steady_clock::now();
    // The silent host should use up the 400 ms. The 2 s bound below leaves room for a slow machine
    // and still catches a check that waits on without a limit.
    const MaintenanceStatus status = Check(base::Language::English, 400ms, c.maxBodyBytes);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(status.reported);
    EXPECT_FALSE(status.holdsStart);
    EXPECT_LT(elapsed, 2s);
  }
}

// A stack-eating answer from anyone on the network path is no answer, and no crash.
TEST_F(ServiceStatusTest, DeeplyNestedAnswerMeansNoMaintenance) {
  // 2^19 opening and 2^19 closing brackets make 1 MiB. Check gets a 2 MiB body limit below, so the
  // text is turned down for its nesting and not for its size.
  const std::string deep = std::string(1u << 19, '[') + std::string(1u << 19, ']');
  // The last body has 65 arrays inside the root object and must be refused; the one after the loop
  // has 60 and must pass.
  for (const std::string& body :
       {deep, R"({"is_maintenance":true,"msg_en":"x","more":)" + deep + "}",
        R"({"is_maintenance":true,"more":)" + std::string(65, '[') + std::string(65, ']') + "}"}) {
    host_.SetAnswer(Body(body));
    const MaintenanceStatus status = Check(base::Language::English, 5000ms, 2u << 20);
    EXPECT_FALSE(status.reported);
    EXPECT_FALSE(status.holdsStart);
  }
  const std::string ok = R"({"is_maintenance":true,"msg_en":"x","more":)" + std::string(60, '[') +
                         std::string(60, ']') + "}";
  host_.SetAnswer(Body(ok));
  EXPECT_TRUE(Check(base::Language::English).holdsStart);
}

TEST(StatusHostOptionsTest, CommandLineSetsTheAnswer) {
  devserver::StatusHostOptions options;
  // The Portuguese text contains a second '=', so the value has to be split at the first one:
  // language "pt", message "Manutenção=agora".
  const std::pair<const char*, const char*> arguments[] = {
      {"--status-port", "47805"},
      {"--status-maintenance", "on"},
      {"--status-message", "pt=Manutenção=agora"},
      {"--status-message", "en=Soon"},
      {"--status-code", "503"},
  };
  for (const auto& [name, value] : arguments) {
    // The result has three outcomes: an error for a bad value, true for an option that was taken,
    // and false for a name this parser does not know.
    const auto parsed = devserver::ParseStatusOption(name, value, options);
    ASSERT_TRUE(parsed) << name << ": " << parsed.error();
    EXPECT_TRUE(*parsed);
  }
  EXPECT_EQ(options.port, 47805);
  EXPECT_EQ(options.answer.httpStatus, 503u);
  EXPECT_EQ(devserver::MakeStatusDocument(options.answer),
            R"({"is_maintenance":true,"msg_en":"Soon","msg_pt":"Manutenção=agora"})");

  for (const auto& [name, value] :
       {std::pair{"--status-maintenance", "yes"}, std::pair{"--status-message", "fr=Bientôt"},
        std::pair{"--status-code", "20"}, std::pair{"--status-fault", "slow"}}) {
    EXPECT_FALSE(devserver::ParseStatusOption(name, value, options)) << name << " " << value;
  }
  const auto other = devserver::ParseStatusOption("--blob-port", "1", options);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
}

}  // namespace
}  // namespace launch
