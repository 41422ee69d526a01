#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "tls_identity.h"

namespace zr::test {

using testing::HasSubstr;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

class AliveRedirect : public testing::Test
{
protected:
    void SetUp() override
    {
        settings.caFile = authority.file();
        engine = std::make_unique<dispatch::Engine>(settings);
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override { std::remove(authority.file().c_str()); }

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
    dispatch::Settings settings = quickSettings();
    std::unique_ptr<dispatch::Engine> engine;
};

/// The chain leads to another server and into TLS; what follows stays there, and the description is that URL's.
TEST_F(AliveRedirect, FollowsAChain)
{
    const std::string challenge =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n";
    ScriptedServer last({{{"DESCRIBE", {challenge}}, {"DESCRIBE", {describeAnswer}}, {"SETUP", {setupAnswer}}}},
                        authority.issue({}));
    ScriptedServer middle({{redirect(302, "/other"), redirect(307, urlOf(last, "rtsps"))}});
    ScriptedServer first({{redirect(301, "rtsp://user:pass@127.0.0.1:" + std::to_string(middle.port()) + "/live")}});
    Client client(*engine, 3, "127.0.0.1", first.port());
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
TEST_F(AliveRedirect, GivesUp)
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
        Client client(*engine, 4, "127.0.0.1", server.port());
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
    Client client(*engine, 5, "127.0.0.1", server.port());
    ASSERT_EQ(client.describe(), 0U);
    EXPECT_EQ(client.recorder.messages(1).at(0).error, 503U);
}

} // namespace zr::test
