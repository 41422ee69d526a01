#include <fstream>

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

class EngineConnection : public EngineTest
{
protected:
    EngineConnection() { settings.caFile = authority.file(); }
    static Step redirect(int status, const std::string &target)
    {
        return {"DESCRIBE",
                {"RTSP/1.0 " + std::to_string(status) + " R\r\nCSeq: {cseq}\r\nLocation: " + target + "\r\n\r\n"}};
    }
    const Authority authority;
};

/// Each fails all requests at once, sends none of them, and says why.
TEST_F(EngineConnection, TrustsNobodyElse)
{
    const Authority foreign;
    const std::tuple<const char *, ZR_ULONG, std::shared_ptr<SSL_CTX>> cases[] = {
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
        Client client(engine(), 8, server);
        client.url = "rtsps://127.0.0.1/live";
        client.authorization = "Basic secret";
        EXPECT_EQ(client.send(AOI_MSG_RTSP_DESCRIBE), 0U);
        EXPECT_EQ(client.send(AOI_MSG_RTSP_PAUSE), 0U);
        const auto answers = client.recorder.messages(2);
        EXPECT_TRUE(server.ended(1));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(reason));
        ASSERT_THAT(answers, SizeIs(2));
        EXPECT_TRUE(answers[0].error == 503 && answers[1].error == 503);
        EXPECT_EQ(engine().note(8, &zr::dispatch::Registration::connection).code, problem);
        EXPECT_THAT(engine().note(8, &zr::dispatch::Registration::connection).text, HasSubstr(reason));
        EXPECT_THAT(server.requests(0), IsEmpty());
    }
}

/// A URL that asks for TLS is never sent in clear, nor waits for ever for a server that does not speak it.
TEST_F(EngineConnection, NeverFallsBack)
{
    settings.connectTimeout = 200ms;
    ScriptedServer server({{{"DESCRIBE", {describeAnswer}}, {"SETUP", {setupAnswer}}}, {}});
    Client client(engine(), 9, server);
    client.ask(AOI_MSG_RTSP_DESCRIBE);
    client.ask(AOI_MSG_RTSP_SETUP);
    client.url = "rtsps://127.0.0.1/live";
    EXPECT_EQ(client.ask(AOI_MSG_RTSP_PLAY).error, 503U);
    EXPECT_EQ(client.ask(AOI_MSG_RTSP_DESCRIBE).error, 503U);
    EXPECT_THAT(server.requests(2), SizeIs(2));
}

TEST_F(EngineConnection, RefusesACaFileThatIsNone)
{
    const std::string empty = authority.file() + ".empty";
    std::ofstream(empty) << "no certificate\n";
    for (const std::string &file : {empty, std::string("/no/such/file")})
        EXPECT_NE(ZR_MSGDISP_Init(0, 0, nullptr, file.c_str()), 0U);
    EXPECT_EQ(ZR_MSGDISP_Init(0, 0, nullptr, authority.file().c_str()), 0U);
    ZR_MSGDISP_Destroy();
    std::remove(empty.c_str());
}

/// The chain leads to another server and into TLS; what follows stays there, and the description is that URL's. Nobody
/// but the asked and the challenger sees credentials, not even where the route leads later.
TEST_F(EngineConnection, FollowsRedirectsAndKeepsCredentialsFromOtherHosts)
{
    const std::string challenge =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n";
    ScriptedServer other({{{"DESCRIBE", {describeAnswer}}}});
    ScriptedServer last({{{"DESCRIBE", {challenge}},
                          {"DESCRIBE", {challenge}},
                          {"DESCRIBE", {describeAnswer}},
                          {"SETUP", {setupAnswer}}}},
                        authority.issue({}));
    ScriptedServer middle({{redirect(302, "/other"), redirect(307, last.url("rtsps"))}});
    ScriptedServer first({{redirect(301, "rtsp://user:pass@127.0.0.1:" + std::to_string(middle.port()) + "/live")}});
    Client client(engine(), 3, first);
    client.authorization = "Digest for the first";
    EXPECT_EQ(client.ask(AOI_MSG_RTSP_DESCRIBE).error, 401U);
    EXPECT_THAT(first.requests(1).at(0), HasSubstr("Authorization: "));
    const auto anonymous = Not(HasSubstr("Authorization"));
    EXPECT_THAT(middle.requests(2), ElementsAre(AllOf(StartsWith("DESCRIBE " + middle.url() + " "), anonymous),
                                                AllOf(HasSubstr("/other "), anonymous)));
    EXPECT_EQ(client.ask(AOI_MSG_RTSP_DESCRIBE).error, 401U);
    EXPECT_THAT(last.requests(2), Each(anonymous)) << "it has challenged, but what there is was made for another";

    client.authorization = "Digest for the last";
    const Received described = client.ask(AOI_MSG_RTSP_DESCRIBE); // its URL is still the first's
    EXPECT_EQ(described.kind, 1U);
    EXPECT_EQ(described.base, last.url("rtsps") + "/");
    client.url = described.base + "track1";
    EXPECT_EQ(client.ask(AOI_MSG_RTSP_SETUP).kind, 1U);
    EXPECT_THAT(last.requests(4).at(2), HasSubstr("Authorization: Digest for the last\r\n"));
    EXPECT_THAT(last.requests(4).at(3), StartsWith("SETUP " + client.url + " "));

    client.url = other.url();
    client.reroute(other.port());
    EXPECT_EQ(client.ask(AOI_MSG_RTSP_DESCRIBE).kind, 1U);
    EXPECT_THAT(other.requests(1).at(0), anonymous);
}

/// Each ends with the redirect's status and a line that says why, but for the last, which is followed.
TEST_F(EngineConnection, GivesRedirectsUp)
{
    const Step home = redirect(302, "/live");
    const std::tuple<const char *, bool, Script, ZR_ULONG> cases[] = {
        {"too many", false, {home, home, home, home, home}, 302},
        {"out of TLS", true, {redirect(302, "rtsp://127.0.0.1/live")}, 302},
        {"leads nowhere", false, {redirect(302, "http://127.0.0.1/")}, 302},
        {"leads nowhere", false, {{"DESCRIBE", {"RTSP/1.0 302 R\r\nCSeq: {cseq}\r\n\r\n"}}}, 302},
        {"refused", false, {redirect(301, "rtsp://127.0.0.1:" + std::to_string(refusedPort()) + "/")}, 503},
    };
    for (const auto &[reason, secure, script, status] : cases)
    {
        SCOPED_TRACE(reason);
        ScriptedServer server({script}, secure ? authority.issue({}) : nullptr);
        testing::internal::CaptureStderr();
        Client client(engine(), 4, server);
        client.url = server.url(secure ? "rtsps" : "rtsp");
        EXPECT_EQ(client.ask(AOI_MSG_RTSP_DESCRIBE).error, status);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(reason));
        EXPECT_THAT(server.requests(0), SizeIs(script.size() == 5 ? 4 : 1));
    }
}

} // namespace zr::test
