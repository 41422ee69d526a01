#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "tls_identity.h"
#include "zr_platform.h"

namespace zr::test {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

class AliveConnection : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(engine.start()); }
    void TearDown() override { std::remove(authority.file().c_str()); }

    static dispatch::Settings trusting(const Authority &authority)
    {
        dispatch::Settings settings = quickSettings();
        settings.caFile = authority.file();
        return settings;
    }

    static std::string urlOf(const ScriptedServer &server, const std::string &scheme = "rtsp")
    {
        return scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/live";
    }
    static Step redirect(int status, const std::string &target)
    {
        return {"DESCRIBE",
                {"RTSP/1.0 " + std::to_string(status) + " R\r\nCSeq: {cseq}\r\nLocation: " + target + "\r\n\r\n"}};
    }

    const Authority authority;
    dispatch::Engine engine{trusting(authority)};
};

TEST_F(AliveConnection, RunsASession)
{
    const std::string frame("$\0\0\3abc", 7);
    const std::string large = ok("Content-Type: application/sdp\r\n", "v=0\r\n" + std::string(200000, 'x'));
    for (const char *host : {"127.0.0.1", "localhost"})
    {
        SCOPED_TRACE(host);
        ScriptedServer server({{{"DESCRIBE", {large.substr(0, 10), large.substr(10)}},
                                {"SETUP", {setupAnswer}},
                                {"PLAY", {frame + ok("Session: S1\r\n") + frame}},
                                {"TEARDOWN", {ok("Session: S1\r\n")}}}},
                              authority.issue({}));
        const auto port = RecordingPort::open(7);
        Client client(engine, 7, "127.0.0.1", server.port());
        client.url = std::string("rtsps://") + host + "/live";
        ASSERT_EQ(client.describe(), 0U);
        ASSERT_THAT(client.recorder.messages(1), SizeIs(1));
        EXPECT_THAT(client.recorder.messages(1)[0].sdp, SizeIs(200005));
        client.url = "rtsp://192.0.2.1/inner/"; // as a server that knows nothing of its TLS describes itself
        ASSERT_EQ(client.setup(), 0U);
        ASSERT_EQ(client.send(AOI_MSG_RTSP_PLAY), 0U);
        EXPECT_THAT(port->events(3), ElementsAre("track 0 channels 0-1", "frame 0 abc", "frame 0 abc"));
        EXPECT_TRUE(port->writer()(1, "xy", 2));
        EXPECT_EQ(server.frames(6), std::string("$\1\0\2xy", 6));
        ASSERT_EQ(client.send(AOI_MSG_RTSP_TEARDOWN), 0U);
        ASSERT_EQ(client.unregister(), 0U);
        EXPECT_THAT(server.requests(5), ElementsAre(StartsWith("DESCRIBE "), StartsWith("SETUP "), StartsWith("PLAY "),
                                                    StartsWith("TEARDOWN "), "close_notify"));
    }
}

/// Each fails all requests at once, sends none of them, and says why.
TEST_F(AliveConnection, TrustsNobodyElse)
{
    const Authority foreign;
    const struct
    {
        const char *reason;
        ZR_ULONG problem;
        std::shared_ptr<SSL_CTX> identity;
    } cases[] = {
        {"certificate has expired", ZR_CONNECTION_EXPIRED, authority.issue({"IP:127.0.0.1", -7200, -3600})},
        {"certificate is not yet valid", ZR_CONNECTION_NOT_YET_VALID, authority.issue({"IP:127.0.0.1", 3600, 7200})},
        {"unable to get local issuer certificate", ZR_CONNECTION_FOREIGN_ISSUER, foreign.issue({})},
        {"IP address mismatch", ZR_CONNECTION_WRONG_NAME, authority.issue({"DNS:127.0.0.1,IP:127.0.0.2"})},
        {"the TLS handshake failed", ZR_CONNECTION_TLS_FAILED,
         authority.issue({"IP:127.0.0.1", -3600, 3600, TLS1_1_VERSION})},
    };
    for (const auto &[reason, problem, identity] : cases)
    {
        SCOPED_TRACE(reason);
        ScriptedServer server({{{"", {describeAnswer}}}}, identity);
        testing::internal::CaptureStderr();
        Client client(engine, 8, "127.0.0.1", server.port());
        client.url = "rtsps://127.0.0.1/live";
        EXPECT_EQ(client.describe("Basic secret"), 0U);
        EXPECT_EQ(client.send(AOI_MSG_RTSP_PAUSE), 0U);
        const auto answers = client.recorder.messages(2);
        ASSERT_THAT(answers, SizeIs(2));
        EXPECT_EQ(answers[0].error, 503U);
        EXPECT_EQ(answers[1].error, 503U);
        EXPECT_TRUE(server.ended(1));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(reason));
        EXPECT_EQ(engine.problem(8).code, problem);
        EXPECT_THAT(engine.problem(8).text, HasSubstr(reason));
        EXPECT_THAT(server.requests(0), IsEmpty());
    }
    std::remove(foreign.file().c_str());
}

/// A URL that asks for TLS is never sent in clear, nor waits for ever for a server that does not speak it.
TEST_F(AliveConnection, NeverFallsBack)
{
    dispatch::Settings settings = trusting(authority);
    settings.connectTimeout = 200ms;
    dispatch::Engine impatient(settings);
    ASSERT_TRUE(impatient.start());
    ScriptedServer server({{{"DESCRIBE", {describeAnswer}}, {"SETUP", {setupAnswer}}}, {}});
    Client client(impatient, 9, "127.0.0.1", server.port());
    ASSERT_EQ(client.describe(), 0U);
    ASSERT_EQ(client.setup(), 0U);
    ASSERT_THAT(client.recorder.messages(2), SizeIs(2));
    client.url = "rtsps://127.0.0.1/live";
    ASSERT_EQ(client.send(AOI_MSG_RTSP_PLAY), 0U);
    EXPECT_EQ(client.recorder.messages(3).back().error, 503U);
    ASSERT_EQ(client.describe(), 0U);
    EXPECT_EQ(client.recorder.messages(4).back().error, 503U);
    EXPECT_THAT(server.requests(2), SizeIs(2));
}

TEST_F(AliveConnection, RefusesACaFileThatIsNone)
{
    const std::string empty = authority.file() + ".empty";
    std::ofstream(empty) << "no certificate\n";
    for (const std::string &file : {empty, std::string("/no/such/file")})
        EXPECT_NE(ZR_MSGDISP_Init(0, 0, nullptr, file.c_str()), 0U);
    EXPECT_EQ(ZR_MSGDISP_Init(0, 0, nullptr, authority.file().c_str()), 0U);
    ZR_MSGDISP_Destroy();
    std::remove(empty.c_str());
}

/// The chain leads to another server and into TLS; what follows stays there, and the description is that URL's.
TEST_F(AliveConnection, FollowsRedirects)
{
    const std::string challenge =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n";
    ScriptedServer last({{{"DESCRIBE", {challenge}}, {"DESCRIBE", {describeAnswer}}, {"SETUP", {setupAnswer}}}},
                        authority.issue({}));
    ScriptedServer middle({{redirect(302, "/other"), redirect(307, urlOf(last, "rtsps"))}});
    ScriptedServer first({{redirect(301, "rtsp://user:pass@127.0.0.1:" + std::to_string(middle.port()) + "/live")}});
    Client client(engine, 3, "127.0.0.1", first.port());
    ASSERT_EQ(client.describe("Digest for the first"), 0U);
    EXPECT_EQ(client.recorder.messages(1).at(0).error, 401U);
    EXPECT_THAT(first.requests(1).at(0), HasSubstr("Authorization: "));
    EXPECT_THAT(middle.requests(2), testing::ElementsAre(AllOf(StartsWith("DESCRIBE " + urlOf(middle) + " "),
                                                               Not(HasSubstr("Authorization"))),
                                                         AllOf(HasSubstr("/other "), Not(HasSubstr("Authorization")))));
    EXPECT_THAT(last.requests(1).at(0), Not(HasSubstr("Authorization")));

    ASSERT_EQ(client.describe("Digest for the last"), 0U); // its URL is still the first's
    const auto described = client.recorder.messages(2);
    ASSERT_THAT(described, SizeIs(2));
    EXPECT_EQ(described[1].kind, 1U);
    EXPECT_EQ(described[1].base, urlOf(last, "rtsps") + "/");
    client.url = described[1].base + "track1";
    ASSERT_EQ(client.setup(), 0U);
    EXPECT_EQ(client.recorder.messages(3).back().kind, 1U);
    EXPECT_THAT(last.requests(3).at(1), HasSubstr("Digest for the last"));
    EXPECT_THAT(last.requests(3).at(2), StartsWith("SETUP " + client.url + " "));
}

/// Each ends with the redirect's status and a line that says why.
TEST_F(AliveConnection, GivesRedirectsUp)
{
    const Step home = redirect(302, "/live");
    const struct
    {
        const char *reason;
        std::shared_ptr<SSL_CTX> identity;
        Script script;
    } cases[] = {
        {"too many", nullptr, {home, home, home, home, home}},
        {"out of TLS", authority.issue({}), {redirect(302, "rtsp://127.0.0.1/live")}},
        {"leads nowhere", nullptr, {redirect(302, "http://127.0.0.1/")}},
        {"leads nowhere", nullptr, {{"DESCRIBE", {"RTSP/1.0 302 R\r\nCSeq: {cseq}\r\n\r\n"}}}},
    };
    for (const auto &[reason, identity, script] : cases)
    {
        SCOPED_TRACE(reason);
        ScriptedServer server({script}, identity);
        testing::internal::CaptureStderr();
        Client client(engine, 4, "127.0.0.1", server.port());
        client.url = urlOf(server, identity ? "rtsps" : "rtsp");
        ASSERT_EQ(client.describe(), 0U);
        const auto answers = client.recorder.messages(1);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_THAT(answers, SizeIs(1));
        EXPECT_EQ(answers[0].error, 302U);
        EXPECT_THAT(log, HasSubstr(reason));
        EXPECT_THAT(server.requests(0), SizeIs(script.size() == 5 ? 4 : 1));
    }
    ScriptedServer server({{redirect(301, "rtsp://127.0.0.1:" + std::to_string(refusedPort()) + "/")}});
    Client client(engine, 5, "127.0.0.1", server.port());
    ASSERT_EQ(client.describe(), 0U);
    EXPECT_EQ(client.recorder.messages(1).at(0).error, 503U);
}

} // namespace zr::test
