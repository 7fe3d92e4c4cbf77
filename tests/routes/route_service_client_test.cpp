#include "routes/route_service_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/envelope.h"
#include "route_service_peer.h"
#include "route_test_support.h"

// The low-level Blowfish calls are deprecated in OpenSSL 3 but remain the simplest independent
// implementation to compare against.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#include <openssl/evp.h>

namespace routes {
namespace {

using namespace routes_testing;
using devserver::RouteServiceFaults;
using devserver::RouteServicePeer;

// Built on the first call and shared from then on. Requests, peers and sealed answers agree
// because they all start from RouteKey.
const crypto::CBlowFish& Cipher() {
  static const crypto::CBlowFish cipher(RouteKey());
  return cipher;
}

// The envelope computed without the launcher's cipher or codec.
std::string OpenSslEnvelope(const std::string& key, std::string text) {
  // Zero bytes fill the text up to whole 8-byte blocks: 15 bytes give (15 + 7) / 8 * 8 = 16, while
  // a length that is already a multiple of 8 stays as it is.
  text.resize((text.size() + 7) / 8 * 8, '\0');
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(key.data()));
  std::string cipherText(text.size(), '\0');
  // Each block is encrypted on its own, with nothing carried over from the one before. The padding
  // above makes sure that the last step still reads a full block.
  for (std::size_t i = 0; i < text.size(); i += 8) {
    BF_ecb_encrypt(reinterpret_cast<const unsigned char*>(text.data() + i),
                   reinterpret_cast<unsigned char*>(cipherText.data() + i), &schedule, BF_ENCRYPT);
  }
  // Base64 turns 3 bytes into 4 characters, rounded up, so 16 bytes need 4 * 6 = 24. The extra
  // byte takes the terminating zero that EVP_EncodeBlock writes.
  std::string base64(4 * ((cipherText.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(cipherText.data()),
                                     static_cast<int>(cipherText.size()));
  // The returned length leaves out that terminating zero, which would otherwise end up in the
  // string and spoil the comparison.
  base64.resize(static_cast<std::size_t>(length));
  return base64;
}

TEST(RouteRequestTest, GameTypeFiveIsOneSealedBlockPair) {
  const std::string body = BuildRouteRequest(Cipher(), 5);
  const std::string expected = OpenSslEnvelope(RouteKey(), "{\"game-type\":5}");
  // The document has 15 characters, which pad to 16 bytes or two cipher blocks, and those encode
  // to 24 characters.
  ASSERT_EQ(expected.size(), 24u);
  EXPECT_EQ(body, "{\"result\":\"" + expected + "\"}");

  // Someone else's key gives another text: the request really is sealed with the route key.
  std::string otherKey = RouteKey();
  // One flipped bit keeps the key's length, so only its content can account for the different
  // text.
  otherKey[0] ^= 1;
  EXPECT_NE(BuildRouteRequest(crypto::CBlowFish(otherKey), 5), body);
}

// The step a failed post names ("connect"); "" when it succeeded.
std::string FailedStep(const base::Result<std::string>& result) {
  if (result) return "";
  return result.failure().step;
}

base::ErrorKind FailedKind(const base::Result<std::string>& result) {
  return result ? base::ErrorKind::Other : result.failure().kind;
}

// Posts the same request for game type 5 in each test, so that only the host, the time limit and
// the body limit vary.
class PostJsonTest : public ::testing::Test {
 protected:
  base::Result<std::string> Post(RouteServicePeer& peer, const std::string& host = "127.0.0.1",
                                 std::chrono::milliseconds timeLimit = 5000ms,
                                 std::size_t maxBody = 1 << 20) {
    PostOptions options;
    // Read at the time of the call, so the peer has to be running already.
    options.port = peer.port();
    // Leads the name to loopback, so a test can post to a host name without depending on a
    // resolver.
    options.hostOverrides["routes.quillmere.test"] = "127.0.0.1";
    options.timeLimit = timeLimit;
    options.maxBodyBytes = maxBody;
    return PostJson(host, "/api/v2/routes", BuildRouteRequest(Cipher(), 5), options);
  }
};

TEST_F(PostJsonTest, SendsTheFourHeaderFieldsInOrder) {
  RouteServicePeer peer(RouteKey(), {});
  ASSERT_TRUE(peer.Start());
  const auto answer = Post(peer, "routes.quillmere.test");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->empty());

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v2/routes");
  const std::string body = BuildRouteRequest(Cipher(), 5);
  // The vectors are compared as a whole, so an added, missing or swapped field fails the test just
  // as a wrong value does.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Host", "routes.quillmere.test"},
      {"User-Agent", "zure-lib"},
      {"Content-Type", "application/json"},
      {"Content-Length", std::to_string(body.size())},
  };
  EXPECT_EQ(requests[0].fields, fields);
  EXPECT_EQ(requests[0].body, body);
  // The peer was built with the route key too; its document is the plain text again, with no trace
  // of the zero padding.
  EXPECT_EQ(requests[0].document, "{\"game-type\":5}");
}

TEST_F(PostJsonTest, ReturnsTheBodyWhateverTheStatus) {
  RouteServiceFaults faults;
  // An error status is no failure to PostJson: the result holds the body, and the caller has to
  // judge the answer by its content.
  faults.status = 503;
  faults.body = "{\"busy\":true}";
  RouteServicePeer peer(RouteKey(), {}, faults);
  ASSERT_TRUE(peer.Start());
  EXPECT_EQ(Post(peer).value(), "{\"busy\":true}");
}

TEST_F(PostJsonTest, FailuresNameTheStepThatFailed) {
  {
    SCOPED_TRACE("nothing listens");
    RouteServicePeer peer(RouteKey(), {});
    ASSERT_TRUE(peer.Start());
    PostOptions options;
    options.port = peer.port();
    peer.Stop();
    const auto refused = PostJson("127.0.0.1", "/api/v2/routes", "{}", options);
    EXPECT_EQ(FailedStep(refused), "connect");
    EXPECT_EQ(FailedKind(refused), base::ErrorKind::Connect);
    EXPECT_EQ(refused.failure().host, "127.0.0.1:" + std::to_string(options.port));
  }
  {
    SCOPED_TRACE("body over the limit");
    RouteServiceFaults faults;
    faults.body = std::string(4096, 'x');
    RouteServicePeer peer(RouteKey(), {}, faults);
    ASSERT_TRUE(peer.Start());
    EXPECT_EQ(FailedStep(Post(peer, "127.0.0.1", 5000ms, 4095)), "reading the answer's header");
    EXPECT_EQ(FailedKind(Post(peer, "127.0.0.1", 5000ms, 4095)), base::ErrorKind::BodyLimit);
    EXPECT_EQ(Post(peer, "127.0.0.1", 5000ms, 4096).value(), faults.body);
    // A chunked body has no length up front; the limit holds all the same.
    faults.chunked = true;
    RouteServicePeer chunked(RouteKey(), {}, faults);
    ASSERT_TRUE(chunked.Start());
    EXPECT_EQ(FailedStep(Post(chunked, "127.0.0.1", 5000ms, 4095)), "reading the answer's body");
    EXPECT_EQ(FailedKind(Post(chunked, "127.0.0.1", 5000ms, 4095)), base::ErrorKind::BodyLimit);
    EXPECT_EQ(Post(chunked, "127.0.0.1", 5000ms, 4096).value(), faults.body);
  }
  {
    SCOPED_TRACE("host that is not a host name");
    RouteServicePeer peer(RouteKey(), {});
    ASSERT_TRUE(peer.Start());
    EXPECT_EQ(FailedStep(Post(peer, "127.0.0.1\r\nX-Injected: 1")), "the host name");
    EXPECT_TRUE(peer.requests().empty());
  }
}

// A service that takes the request and never answers must not hold the caller (the UI thread)
// beyond the time limit, nor one that answers too late.
TEST_F(PostJsonTest, NeverBlocksPastItsTimeLimit) {
  struct Case {
    const char* name;
    RouteServiceFaults faults;
  };
  RouteServiceFaults silent;
  silent.silent = true;
  RouteServiceFaults late;
  late.delay = 3000ms;
  for (const Case& c : {Case{"silent", silent}, Case{"late", late}}) {
    SCOPED_TRACE(c.name);
    RouteServicePeer peer(RouteKey(), {}, c.faults);
    ASSERT_TRUE(peer.Start());
    const auto start = Clock::now();
    const auto answer = Post(peer, "127.0.0.1", 300ms);
    EXPECT_EQ(FailedStep(answer), "reading the answer's header");
    EXPECT_EQ(FailedKind(answer), base::ErrorKind::Timeout);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 1500ms);
  }
}

// The silent service sees the connection go: the caller let go of it rather than leaking it.
TEST_F(PostJsonTest, GivesUpTheConnectionAtItsTimeLimit) {
  RouteServiceFaults silent;
  silent.silent = true;
  RouteServicePeer peer(RouteKey(), {}, silent);
  ASSERT_TRUE(peer.Start());
  EXPECT_EQ(FailedStep(Post(peer, "127.0.0.1", 200ms)), "reading the answer's header");
  // Polled, because the peer may notice the closed connection a little after Post has returned.
  EXPECT_TRUE(WaitFor([&] { return peer.openConnections() == 0; }, 2000ms));
}

// Answer documents for ReadRouteAnswer.
std::string Sealed(const std::string& document) {
  std::string sealed = crypto::EncryptEnvelope(Cipher(), document);
  // A raw line break is not allowed inside a JSON string, so one in the envelope becomes a
  // backslash and an n. The search resumes at the same position, where the backslash now stands,
  // and so moves on to the next line break.
  for (auto at = sealed.find('\n'); at != std::string::npos; at = sealed.find('\n', at)) {
    sealed.replace(at, 1, "\\n");
  }
  return "{\"result\":\"" + sealed + "\"}";
}

RouteServiceSettings AllLists() {
  // With these settings the web socket list must be present, while the TCP proxy lists may be
  // missing. The label and the domain are the parts expected in the socket host names.
  RouteServiceSettings settings;
  settings.accessPointTestsEnabled = true;
  settings.webSocketTestsEnabled = true;
  settings.tcpProxyTestsEnabled = true;
  settings.webSocketHostLabel = "qmtestlabl";
  settings.webSocketDomain = ".routes.quillmere.test";
  return settings;
}

// Holds more than the reader asks for: an unknown member, an extra null in a socket item and a
// negative weight, none of which may fail the answer. The lists with two entries show that order
// is kept.
constexpr char kFullDocument[] = R"({
  "remote_ipaddr": "203.0.113.9", "tcp-ping-port": 7000, "unknown": [1, 2],
  "access_point_list": [{"id": 4, "address": "ap4.quillmere.test"}, {"id": 5, "address": "10.0.0.5"}],
  "web_socket_list": [
    {"service_id": 11, "dns_identifier": "gru1", "location": "sa", "ipv6": false, "weight": 10,
     "fallback_port": true, "extra": null},
    {"service_id": 12, "dns_identifier": "ash2", "location": "us", "ipv6": true, "weight": -3,
     "fallback_port": false}],
  "tcp_proxy_list": [{"ping_server_proxy_ipaddress": "198.51.100.7", "ping_server_proxy_port": 9100,
                      "location": "eu"}],
  "tcp_proxy_map_list": [
    {"original_port": 5000, "proxy_ipaddress": "198.51.100.7", "proxy_port": 15000},
    {"original_port": 5001, "proxy_ipaddress": "198.51.100.8", "proxy_port": 15001}]
})";

TEST(RouteAnswerTest, ReadsEveryListInAnswerOrder) {
  // The 0 stands for no port override. The access point items carry no port of their own, so they
  // take tcp-ping-port, 7000.
  const auto answer = ReadRouteAnswer(Sealed(kFullDocument), Cipher(), AllLists(), 0);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->remoteAddress, "203.0.113.9");
  EXPECT_EQ(answer->tcpPingPort, 7000);

  ASSERT_EQ(answer->accessPoints.size(), 2u);
  EXPECT_EQ(answer->accessPoints[0].id, 4);
  EXPECT_EQ(answer->accessPoints[0].address, "ap4.quillmere.test");
  EXPECT_EQ(answer->accessPoints[1].port, 7000);

  ASSERT_EQ(answer->webSockets.size(), 2u);
  const WebSocketEndpoint& first = answer->webSockets[0];
  EXPECT_EQ(first.serviceId, 11);
  EXPECT_EQ(first.dnsIdentifier, "gru1");
  EXPECT_EQ(first.location, "sa");
  EXPECT_FALSE(first.ipv6);
  EXPECT_EQ(first.weight, 10);
  EXPECT_TRUE(first.fallbackPort);
  // "r" + label + location + 0/1 + identifier + domain, no separators.
  EXPECT_EQ(first.hostName, "rqmtestlablsa0gru1.routes.quillmere.test");
  // With ipv6 true the digit is 1: "r", "qmtestlabl", "us", "1", "ash2" and the domain.
  EXPECT_EQ(answer->webSockets[1].hostName, "rqmtestlablus1ash2.routes.quillmere.test");
  EXPECT_EQ(answer->webSockets[1].weight, -3);

  ASSERT_EQ(answer->tcpProxies.size(), 1u);
  // A proxy item has no id in the document, so the entry is expected to hold 0.
  EXPECT_EQ(answer->tcpProxies[0].id, 0);
  EXPECT_EQ(answer->tcpProxies[0].address, "198.51.100.7");
  EXPECT_EQ(answer->tcpProxies[0].port, 9100);
  EXPECT_EQ(answer->tcpProxies[0].location, "eu");

  ASSERT_EQ(answer->proxyMappings.size(), 2u);
  EXPECT_EQ(answer->proxyMappings[1].originalPort, 5001);
  EXPECT_EQ(answer->proxyMappings[1].proxyAddress, "198.51.100.8");
  EXPECT_EQ(answer->proxyMappings[1].proxyPort, 15001);
}

TEST(RouteAnswerTest, AccessPointPortOverrideReplacesThePingPort) {
  const auto answer = ReadRouteAnswer(Sealed(kFullDocument), Cipher(), AllLists(), 7100);
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_EQ(answer->accessPoints.size(), 2u);
  EXPECT_EQ(answer->accessPoints[0].port, 7100);
  EXPECT_EQ(answer->accessPoints[1].port, 7100);
  // The override reaches the access points only; the ping port stays as the service sent it.
  EXPECT_EQ(answer->tcpPingPort, 7000);
}

// A switched-off list is not read at all: whatever it holds cannot fail the answer.
TEST(RouteAnswerTest, SwitchedOffListsAreNotRead) {
  // Each list has the wrong type or a broken item, so reading any of them would show up as a
  // failed answer.
  const std::string document = R"({"remote_ipaddr": "203.0.113.9", "tcp-ping-port": 1,
      "access_point_list": 17, "web_socket_list": [{"service_id": "x"}],
      "tcp_proxy_list": "none", "tcp_proxy_map_list": "none"})";
  const auto answer = ReadRouteAnswer(Sealed(document), Cipher(), RouteServiceSettings{}, 0);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer->accessPoints.empty());
  EXPECT_TRUE(answer->webSockets.empty());
  EXPECT_TRUE(answer->tcpProxies.empty());
}

TEST(RouteAnswerTest, ProxiesNeedBothTcpLists) {
  // The first document lacks tcp_proxy_list, the second tcp_proxy_map_list. Half of the pair is
  // dropped without an error, unlike a malformed list when both are present.
  for (const char* document : {R"({"remote_ipaddr": "a", "tcp-ping-port": 1, "web_socket_list": [],
            "tcp_proxy_map_list": [{"original_port": 1, "proxy_ipaddress": "b", "proxy_port": 2}]})",
                               R"({"remote_ipaddr": "a", "tcp-ping-port": 1, "web_socket_list": [],
            "tcp_proxy_list": [{"ping_server_proxy_ipaddress": "b", "ping_server_proxy_port": 2,
                                "location": "eu"}]})"}) {
    SCOPED_TRACE(document);
    RouteServiceSettings settings = AllLists();
    // Neither document has an access_point_list, so that list is switched off to leave the proxies
    // as the only question.
    settings.accessPointTestsEnabled = false;
    const auto answer = ReadRouteAnswer(Sealed(document), Cipher(), settings, 0);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->tcpProxies.empty());
    EXPECT_TRUE(answer->proxyMappings.empty());
  }
}

// The text ends at the first zero byte; what the padding or anything after it holds is ignored.
TEST(RouteAnswerTest, DocumentEndsAtTheFirstZeroByte) {
  // Joined as a std::string, whose length counts the zero byte and the text behind it; a plain C
  // string would end there before it was sealed.
  const std::string document =
      std::string(R"({"remote_ipaddr": "a", "tcp-ping-port": 1, "web_socket_list": []})") + '\0' +
      "garbage{";
  RouteServiceSettings settings;
  // Only this list is switched on because it is the only one the document holds.
  settings.webSocketTestsEnabled = true;
  const auto answer = ReadRouteAnswer(Sealed(document), Cipher(), settings, 0);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->remoteAddress, "a");
}

TEST(RouteAnswerTest, AnswersThatCannotBeUsedFail) {
  // Members without the outer braces, so a case can append more of them or wrap the object in
  // something else.
  const std::string good =
      R"("remote_ipaddr": "a", "tcp-ping-port": 1, "access_point_list": [], "web_socket_list": [])";
  // Complete except for weight, so a case can leave it missing or append one of the wrong type.
  const std::string socket =
      R"("service_id": 1, "dns_identifier": "d", "location": "l", "ipv6": false, "fallback_port": false)";
  // The answer with the given first members and the lists `good` has, so that only the member
  // under test can fail it.
  const auto withLists = [](const std::string& members) {
    return Sealed("{" + members + R"(, "access_point_list": [], "web_socket_list": []})");
  };
  struct Case {
    const char* name;
    std::string body;
    const char* member = "";  // the member the error names, where one is at fault
  };
  // The cases work from the outside in: the answer's JSON, the result string, the sealed text, its
  // top-level members and then the list items. 4294967296 is 2 to the 32nd, one more than 32 bits
  // can hold. For the access point case, `good` is cut just before its access_point_list, so the
  // broken list replaces the empty one instead of being a second member of that name.
  const Case cases[] = {
      {"empty", ""},
      {"not JSON", "<html>busy</html>"},
      {"JSON with trailing text", Sealed("{" + good + "}") + " x"},
      {"an array", "[" + Sealed("{" + good + "}") + "]"},
      {"no result", "{\"outcome\":\"x\"}"},
      {"result not a string", "{\"result\":5}"},
      {"result not Base64", "{\"result\":\"@@@@\"}"},
      {"envelope not JSON", Sealed("remote_ipaddr")},
      {"answer nested 1 MiB deep", std::string(1u << 20, '[')},
      {"envelope nested 1 MiB deep", Sealed(std::string(1u << 20, '['))},
      {"envelope nested past the limit",
       Sealed("{" + good + ", \"x\": " + std::string(65, '[') + std::string(65, ']') + "}")},
      {"envelope holds an array", Sealed("[{" + good + "}]")},
      {"no remote_ipaddr", withLists(R"("tcp-ping-port": 1)"), "remote_ipaddr"},
      {"remote_ipaddr a number", withLists(R"("remote_ipaddr": 1, "tcp-ping-port": 1)"),
       "remote_ipaddr"},
      {"tcp-ping-port a string", withLists(R"("remote_ipaddr": "a", "tcp-ping-port": "1")"),
       "tcp-ping-port"},
      {"tcp-ping-port fractional", withLists(R"("remote_ipaddr": "a", "tcp-ping-port": 1.5)"),
       "tcp-ping-port"},
      {"tcp-ping-port beyond 32 bits",
       withLists(R"("remote_ipaddr": "a", "tcp-ping-port": 4294967296)"), "tcp-ping-port"},
      {"no web_socket_list", Sealed(R"({"remote_ipaddr": "a", "tcp-ping-port": 1,
                                        "access_point_list": []})")},
      {"web_socket_list an object", Sealed(R"({"remote_ipaddr": "a", "tcp-ping-port": 1,
                                               "access_point_list": [], "web_socket_list": {}})")},
      {"web socket item not an object",
       Sealed(R"({"remote_ipaddr": "a", "tcp-ping-port": 1, "access_point_list": [],
                  "web_socket_list": [3]})")},
      {"weight missing", Sealed(R"({"remote_ipaddr": "a", "tcp-ping-port": 1,
                                    "access_point_list": [], "web_socket_list": [{)" +
                                socket + "}]}")},
      {"weight a string", Sealed(R"({"remote_ipaddr": "a", "tcp-ping-port": 1,
                                     "access_point_list": [], "web_socket_list": [{)" +
                                 socket + R"(, "weight": "5"}]})")},
      {"ipv6 a number", Sealed(R"({"remote_ipaddr": "a", "tcp-ping-port": 1,
                                   "access_point_list": [], "web_socket_list": [{"service_id": 1,
                                   "dns_identifier": "d", "location": "l", "ipv6": 0,
                                   "weight": 1, "fallback_port": false}]})")},
      {"access point id a string",
       Sealed("{" + good.substr(0, good.find("\"access")) +
              R"("access_point_list": [{"id": "4", "address": "x"}], "web_socket_list": []})")},
      {"proxy port a string", Sealed("{" + good + R"(, "tcp_proxy_list":
           [{"ping_server_proxy_ipaddress": "b", "ping_server_proxy_port": "2", "location": "l"}],
           "tcp_proxy_map_list": []})")},
      {"proxy map not an array", Sealed("{" + good + R"(, "tcp_proxy_list": [],
           "tcp_proxy_map_list": {"original_port": 1}})")},
      {"mapping address missing", Sealed("{" + good + R"(, "tcp_proxy_list": [],
           "tcp_proxy_map_list": [{"original_port": 1, "proxy_port": 2}]})")},
  };
  // The well-formed form of the same answer passes, so each case fails for its own reason.
  ASSERT_TRUE(ReadRouteAnswer(Sealed("{" + good + "}"), Cipher(), AllLists(), 0).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ReadRouteAnswer(c.body, Cipher(), AllLists(), 0);
    ASSERT_FALSE(answer.ok());
    // Cases without a named member only have to fail. For the others the quotes are part of the
    // search, so the error must hold the member's full name.
    if (*c.member != '\0') {
      EXPECT_NE(answer.error().find('"' + std::string(c.member) + '"'), std::string::npos)
          << answer.error();
    }
  }
}

}  // namespace
}  // namespace routes

#pragma GCC diagnostic pop
