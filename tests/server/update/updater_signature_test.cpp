// Signed releases, with keys and signatures made by the real minisign tool: a release is
// installed only with a signature of its manifest by the configured key that names it.

#include <gtest/gtest.h>

#include "release_fixture.h"
#include "server/update/release_signature.h"
#include "support/minisign_key.h"

namespace {

using KeyPair = MinisignKey;

// publish serves a two-file release whose version.txt names it; its signature lies beside the
// manifest as manifest.txt.minisig.
class SignedReleases : public ReleaseTest {
  public:
    void publish(const std::string& release) {
        serve(release, "notes.txt", "notes");
        serve(release, "version.txt", release + "\n");
        serve(release, "manifest.txt",
              manifestLine("notes", "notes.txt") + manifestLine(release + "\n", "version.txt"));
    }
    fs::path manifestOf(const std::string& release) { return releases / release / "manifest.txt"; }
    fs::path signatureOf(const std::string& release) {
        return releases / release / "manifest.txt.minisig";
    }

    // publisher's public key is the configured one; stranger stands for any other key.
    KeyPair publisher;
    KeyPair stranger;
};

// Each case signs r2 differently. A refusal must come after fetching only the manifest and
// signature, leaving notes.txt unrequested and version.txt alone in the folder.
TEST_F(SignedReleases, OnlyASignatureByTheKeyThatNamesTheReleaseInstallsIt) {
    struct Case {
        std::string name;
        std::function<void(SignedReleases&)> sign;
        std::string why;  // empty: installed; else what the log says after "not installed: "
    };
    const Case cases[] = {
        {"signed",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r2");
         },
         ""},
        {"signed the legacy way",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r2", true);
         },
         ""},
        {"no signature (yet): a download failure, tried again later", [](SignedReleases&) {},
         "cannot download URL/r2/manifest.txt.minisig"},
        {"another key",
         [](SignedReleases& t) {
             t.stranger.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r2");
         },
         "bad signature (signed by another key)"},
        {"an old release's signature",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r1");
         },
         "bad signature (it is for 'release r1', not 'release r2')"},
        {"manifest changed after signing",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r2");
             // Appending a newline after signing changes the signed bytes.
             writeFile(t.manifestOf("r2"), readFile(t.manifestOf("r2")) + "\n");
         },
         "bad signature (the signature does not match the manifest)"},
        {"trusted comment changed after signing",
         [](SignedReleases& t) {
             t.publisher.sign(t.manifestOf("r2"), t.signatureOf("r2"), "release r1");
             std::string text = readFile(t.signatureOf("r2"));
             // "release r1" is 10 characters long. Writing "release r2" over it gives the comment
             // the install wants, but one the key never signed.
             text.replace(text.find("release r1"), 10, "release r2");
             writeFile(t.signatureOf("r2"), text);
         },
         "bad signature (the trusted comment is not signed)"},
        {"not a signature",
         [](SignedReleases& t) { writeFile(t.signatureOf("r2"), "release r2\n"); },
         "bad signature (not a minisign signature)"},
    };
    UpdaterChecks checks;
    checks.publicKey = publisher.publicKey;
    follow(kNoChecks, "", checks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(program / "version.txt", "r1\n");
        fs::remove(program / "notes.txt");
        fs::remove(program / ".update-seq");  // each case starts from a folder that never had one
        fs::remove_all(releases / "r2");
        publish("r2");
        c.sign(*this);
        clearLog();
        size_t notesBefore = http.requests("/r2/notes.txt");
        bool installed = updater->install("r2");
        EXPECT_EQ(installed, c.why.empty());
        if (c.why.empty()) {
            EXPECT_EQ(programFile("version.txt"), "r2\n");
            EXPECT_EQ(programFile(".update-seq"), "0\n") << "no sequence reads as 0";
            continue;
        }
        std::string why = c.why;
        // Puts the server's address where the expected text has URL.
        if (why.find("URL") != std::string::npos) why.replace(why.find("URL"), 3, http.url());
        EXPECT_EQ(logged(), "[update] installing r2\n[update] r2 not installed: " + why + "\n");
        EXPECT_EQ(http.requests("/r2/notes.txt"), notesBefore) << "nothing else was fetched";
        EXPECT_EQ(listing(program.path()), std::set<std::string>{"version.txt"});
    }
}

// First, with no key, the updater follows the server and warns that releases are unsigned. Then,
// with a malformed key, it follows nothing and makes no request, logging only the key's length and
// its first four characters.
TEST_F(SignedReleases, WithoutAKeyTheUpdaterSaysSoOnceAndABadKeyFollowsNothing) {
    follow(kNoChecks);
    updater.reset();
    EXPECT_EQ(logged(), "[update] running r1, following " + http.url() +
                            "\n[update] releases are not signed: give --update-key to install "
                            "signed ones only\n");
    clearLog();
    UpdaterChecks checks;
    checks.publicKey = "RWnotakey";
    follow(kEagerChecks, "", checks);
    updater.reset();
    EXPECT_EQ(logged(), "[update] not following " + http.url() +
                            ": the update key (9 characters, starting RWno) is not a minisign "
                            "public key\n");
    EXPECT_EQ(http.allRequests(), 0u);
    // A secret key pasted by mistake never reaches the log: its length and a short start only.
    const std::string secret = readFile(publisher.secretFile());
    // 40 characters of the secret key file, taken after its first line.
    const std::string pasted = secret.substr(secret.find('\n') + 1, 40);
    clearLog();
    checks.publicKey = pasted;
    follow(kEagerChecks, "", checks);
    updater.reset();
    // Looks for five characters, one more than the log may show, so any longer echo of the key
    // fails the test.
    EXPECT_EQ(logged().find(pasted.substr(0, 5)), std::string::npos) << logged();
    EXPECT_NE(logged().find("(40 characters, starting " + pasted.substr(0, 4) + ")"),
              std::string::npos)
        << logged();
}

// Once a sequence is recorded, only a higher one installs. An equal one (r5b) and one without a
// sequence (r3) are refused as older, and seq 0009 reads as 9. A negative sequence or a trailing
// space does not count as a sequence, so the comment fails to match the release name.
TEST_F(SignedReleases, OnlyANewerSequenceIsInstalledOnceOneIsRecorded) {
    struct Step {
        std::string release;
        std::string comment;
        std::string outcome;  // "installed", or what the log says after "not installed: "
    };
    // From a folder without .update-seq, through the sequence that a later signature carries.
    const Step steps[] = {
        {"r5", "release r5 seq 5", "installed"},
        {"r4", "release r4 seq 4", "older than r5"},
        {"r5b", "release r5b seq 5", "older than r5"},
        {"r3", "release r3", "older than r5"},
        {"r6", "release r6 seq 6", "installed"},
        {"r9", "release r9 seq 0009", "installed"},
        {"r10", "release r10 seq -10",
         "bad signature (it is for 'release r10 seq -10', not "
         "'release r10')"},
        {"r11", "release r11 seq 11 ",
         "bad signature (it is for 'release r11 seq 11 ', not "
         "'release r11')"},
    };
    UpdaterChecks checks;
    checks.publicKey = publisher.publicKey;
    follow(kNoChecks, "", checks);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.release);
        publish(step.release);
        publisher.sign(manifestOf(step.release), signatureOf(step.release), step.comment);
        const std::string before = programFile("version.txt");
        clearLog();
        updater->install(step.release);
        if (step.outcome == "installed") {
            EXPECT_EQ(programFile("version.txt"), step.release + "\n") << logged();
            continue;
        }
        EXPECT_EQ(logged(), "[update] installing " + step.release + "\n[update] " + step.release +
                                " not installed: " + step.outcome + "\n");
        EXPECT_EQ(programFile("version.txt"), before);
    }
    // 9 comes from r9, the last release installed.
    EXPECT_EQ(programFile(".update-seq"), "9\n");
}

// The folder has r3 at sequence 3, while version.md names r2, signed at sequence 2. Repeated
// checks must fetch r2's manifest once, log the refusal once, and skip r2 after that.
TEST_F(SignedReleases, AnOlderReleaseIsRefusedOnceNotAtEveryCheck) {
    publish("r3");
    publisher.sign(manifestOf("r3"), signatureOf("r3"), "release r3 seq 3");
    publish("r2");
    publisher.sign(manifestOf("r2"), signatureOf("r2"), "release r2 seq 2");
    writeFile(program / "version.txt", "r3\n");
    writeFile(program / ".update-seq", "3\n");
    publishName("r2");  // whoever can write version.md names an older release
    UpdaterChecks checks;
    checks.publicKey = publisher.publicKey;
    follow(kEagerChecks, "", checks);
    ASSERT_TRUE(eventually([&] { return http.requests("/r2/manifest.txt") == 1; }));
    // Waits for five more version.md checks after r2 was first fetched, leaving room for any
    // repeat.
    size_t target = http.requests("/version.md") + 5;
    ASSERT_TRUE(eventually([&] { return http.requests("/version.md") >= target; }));
    std::string log = stopAndLog();
    EXPECT_EQ(http.requests("/r2/manifest.txt"), 1u);
    size_t first = log.find("[update] r2 not installed: older than r3\n");
    EXPECT_NE(first, std::string::npos) << log;
    // Searches from the end of the first refusal line for a second one.
    EXPECT_EQ(log.find("not installed", log.find('\n', first)), std::string::npos) << "logged once";
    EXPECT_EQ(programFile("version.txt"), "r3\n");
}

// Without a configured key, the sequence in the trusted comment is ignored and no .update-seq is
// written.
TEST_F(SignedReleases, UnsignedServersKeepNoSequence) {
    publish("r2");
    publisher.sign(manifestOf("r2"), signatureOf("r2"), "release r2 seq 7");
    follow();
    ASSERT_TRUE(updater->install("r2"));
    EXPECT_FALSE(fs::exists(program / ".update-seq"));
}

// readPublicKey accepts the key as minisign prints it, and rejects an empty key, the key with its
// first character dropped, and a bare RW==.
TEST(ReleaseSignature, KeysAreReadAsMinisignPrintsThem) {
    KeyPair pair;
    PublicKey key;
    std::string why;
    EXPECT_TRUE(readPublicKey(pair.publicKey, key, why)) << why;
    for (const std::string& bad :
         {std::string(""), pair.publicKey.substr(1), std::string("RW==")}) {
        EXPECT_FALSE(readPublicKey(bad, key, why)) << bad;
    }
}

}  // namespace
