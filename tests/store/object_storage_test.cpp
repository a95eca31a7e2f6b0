/*
 * Runs the object store operations over HTTPS and checks what they return, log, print and send.
 * Most tests write a small file, pass it to a put, and read the outcome from the Result, the
 * captured log and stderr, and the noted pauses. Requests go either to an S3 service whose port
 * the test environment supplies, or to a LocalServer whose handler scripts the replies and counts
 * the requests. The last tests cover the user code in front of object keys and the form of ULIDs,
 * without a server.
 */
#include "app/gfile/object_storage/object_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <regex>

#include "app/gfile/object_storage/store_check.h"
#include "core/ulid.h"
#include "platform/http/http_client.h"
#include "tests/store/store_fixture.h"
#include "tests/support/pause_recorder.h"

namespace orvel_depot_lib::gfile {
namespace {

using test::LocalServer;
using test::LogCapture;
using test::service_port;
using test::service_text;
using std::chrono::milliseconds;
using Pauses = std::vector<milliseconds>;

// Used with either access key in s3rver(), so the unknown-key case differs from the good one in
// the access key alone.
constexpr const char* SECRET = "S3RVER";

// gtest builds a new fixture for each test, so the directory, the cached user code and the noted
// pauses do not pass from one test to the next. Objects in the S3 service are not tied to it, and
// the tests that read back use keys of their own.
class ObjectStorage : public ::testing::Test {
 protected:
  // Has to run before the first request: the local servers' certificates are accepted through this
  // authority, and the untrusted-certificate test relies on it not covering the other one.
  void SetUp() override { test::trust_test_ca(); }

  static StoreAccess s3rver(const std::string& host, const std::string& access_key = "S3RVER") {
    return {access_key, SECRET, "us-east-1", "orvel-test", host + ":" + std::to_string(service_port("s3_port"))};
  }
  // The credentials are made up, which works because the LocalServer handlers answer by script and
  // check no signature.
  static StoreAccess local(int port, const std::string& host = "127.0.0.1") {
    return {"AKLOCAL", "local-secret-key-value", "us-east-1", "orvel-test", host + ":" + std::to_string(port)};
  }
  // The temporary stream is flushed and closed at the end of its statement, so the file is
  // complete when the path is returned. Binary mode keeps the bytes as given.
  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The fixed seed gives the same bytes on every run, so a failed comparison can be repeated.
  static std::string random_bytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
  }
  // A presigned address carries its authorization in the query, so a bare GET is enough. The reply
  // limit is raised to 64 << 20 = 67,108,864 bytes, far above the 4,198,400-byte object read back
  // here.
  static Result<http::Response> fetch(const std::string& url) {
    http::Request get;
    get.method = "GET";
    get.url = url;
    http::Limits limits = StoreClient::limits();
    limits.max_reply_bytes = 64 << 20;
    return http::send(get, limits);
  }

  // With this reader the key "k/0" becomes "u1/k/0" in the addresses the tests look for.
  ObjectKeys keys_{[] { return Result<std::optional<std::string>>(std::optional<std::string>("u1")); }};
  // Holds the files to upload and is also the folder given to verify_store, so leftovers of its
  // check can be listed afterwards.
  test::TempDir dir_;
  // The pauses between attempts are noted, not waited out.
  orvel_depot_lib::testing::PauseRecorder pauses_;
};

TEST_F(ObjectStorage, PutGetAndDeleteInBothAddressingStyles) {
  const std::string content = random_bytes(4'198'400);
  const auto file = write_file("chunk", content);
  // s3.localhost puts the bucket into the host name; an IP-address endpoint puts it into the path.
  for (const std::string host : {"s3.localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const StoreAccess store = s3rver(host);
    // The space and the é need percent-encoding, and the signed path and the sent path must encode
    // them alike or the store refuses the signature. The host in the key keeps the two rounds on
    // different objects.
    const std::string key = "f01/" + host + "/a b é/0";
    std::mutex mutex;
    std::size_t reported = 0, largest = 0;
    std::set<std::string> task_ids;
    ProgressSink progress = [&](std::string_view task, std::size_t n) {
      std::lock_guard lock(mutex);
      reported += n;
      largest = std::max(largest, n);
      task_ids.insert(std::string(task));
    };
    ASSERT_TRUE(put_object(store, keys_, key, file.string(), "task-1", progress));
    EXPECT_EQ(reported, content.size());
    // The sum alone says nothing about how finely progress is reported, so the largest single step
    // is bounded as well.
    EXPECT_LE(largest, UPLOAD_READ_BUFFER);
    EXPECT_EQ(task_ids, std::set<std::string>{"task-1"});

    auto url = get_object_presigned_url(store, keys_, key);
    ASSERT_TRUE(url);
    EXPECT_NE(url->find("X-Amz-Expires=120&"), std::string::npos);
    // The second pattern also fixes the order of the path: bucket, user code, then the caller's
    // key.
    EXPECT_NE(url->find(host == "s3.localhost" ? "https://orvel-test.s3.localhost:" : "/orvel-test/u1/f01/"),
              std::string::npos);
    auto got = fetch(*url);
    ASSERT_TRUE(got) << got.error().debug();
    EXPECT_EQ(got->status, 200);
    EXPECT_TRUE(got->body == content);

    ASSERT_TRUE(delete_object(store, keys_, key));
    // The address is still within its 120 seconds, so the 404 comes from the missing object and
    // not from an expired signature.
    auto gone = fetch(*url);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    // A key with no object is deleted as well as S3 acknowledges it.
    EXPECT_TRUE(delete_object(store, keys_, key));
  }
}

// With no body bytes there is nothing to report, yet the object has to exist: a GET gives 200 with
// an empty body, not 404.
TEST_F(ObjectStorage, EmptyFileIsStoredEmptyWithoutProgress) {
  const auto file = write_file("empty", "");
  int reports = 0;
  ASSERT_TRUE(put_object(s3rver("127.0.0.1"), keys_, "empty/0", file.string(), "t", [&](auto, auto) { ++reports; }));
  EXPECT_EQ(reports, 0);
  auto got = fetch(*get_object_presigned_url(s3rver("127.0.0.1"), keys_, "empty/0"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(got->body.empty());
}

// A refusal by the store is an answer and not an error: verify_store then returns a Result that
// holds false, so a caller has to look at the value as well as at the Result.
TEST_F(ObjectStorage, StoreCheckAcceptsGoodCredentialsAndRefusesAnUnknownAccessKey) {
  LogCapture logs;
  ::testing::internal::CaptureStderr();
  auto good = verify_store(s3rver("s3.localhost"), keys_, dir_.path(), nullptr);
  ASSERT_TRUE(good);
  EXPECT_TRUE(*good);

  // s3rver knows the access key S3RVER only and answers any other with 403 InvalidAccessKeyId.
  const StoreAccess unknown = s3rver("s3.localhost", "NOSUCHACCESSKEY");
  // The direct put shows the typed error behind the refusal that verify_store turns into false
  // below.
  const auto file = write_file("probe", "x");
  auto put = put_object(unknown, keys_, "probe", file.string(), "", nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().key(), "error.object.storage.put.object.forbidden");
  auto bad = verify_store(unknown, keys_, dir_.path(), nullptr);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(*bad);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The log line names the store's own reason, which tells a wrong key from, say, a missing bucket.
  EXPECT_NE(logs.text().find("verify store error PutObjectForbiddenError(status 403, InvalidAccessKeyId)"),
            std::string::npos)
      << logs.text();
  // Neither the accepted nor the refused check may leave its temporary file behind. The "probe"
  // file written above has no such ending and does not disturb the search.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with("_tmp")) << entry.path();
  }
  // A presigned address works for whoever reads it until it expires, so its signature and
  // credential must stay out of the log and stderr.
  for (const std::string& text : {logs.text(), err}) {
    EXPECT_EQ(text.find("X-Amz-Signature"), std::string::npos);
    EXPECT_EQ(text.find("X-Amz-Credential"), std::string::npos);
    // The test files lie in the user's upload folder: the spans show their paths by length only.
    EXPECT_EQ(text.find(dir_.path().string()), std::string::npos) << text;
  }
  // Shows that the span was logged at all; the checks for absent text would also pass on an empty
  // log.
  EXPECT_NE(logs.text().find("put_object; object_key="), std::string::npos);
}

TEST_F(ObjectStorage, CertificateFromAnUntrustedAuthorityIsRefused) {
  std::atomic<int> requests = 0;
  LocalServer server([&](const auto&, auto& res) { ++requests; res.status = 200; },
                     service_text("untrusted_cert"), service_text("untrusted_key"));
  const auto file = write_file("f", "data");
  auto put = put_object(local(server.port()), keys_, "k/0", file.string(), "", nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind(), AppErrorKind::ReqwestError);
  // No request reached the handler, so the exchange ended in the TLS handshake, before the file's
  // content was sent.
  EXPECT_EQ(requests, 0);
  ::testing::internal::CaptureStderr();
  // The put passes the transport error on with its own kind, while delete_object turns the same
  // failure into a DeleteObjectError and prints the cause to stderr.
  EXPECT_EQ(delete_object(local(server.port()), keys_, "k/0").error().kind(), AppErrorKind::DeleteObjectError);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("error: "), std::string::npos);
}

TEST_F(ObjectStorage, UnreachableOrSilentEndpointFailsWithinTheConnectTimeout) {
  const auto file = write_file("f", "data");
  test::SilentListener silent;
  // The closed port refuses the connection straight away, the silent one runs into the time-out;
  // both must end in the same error after the same pauses.
  for (int port : {test::closed_port(), silent.port()}) {
    SCOPED_TRACE(port);
    // The 5 s connect time-out covers the TLS handshake: three attempts of it stay far below one 60 s
    // stall limit.
    auto start = std::chrono::steady_clock::now();
    auto put = put_object(local(port), keys_, "k/0", file.string(), "", nullptr);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind(), AppErrorKind::ReqwestError);
    // Three attempts of at most 5 s make about 15 s, as the pauses take no time here, so 30 s
    // leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A store that does not answer may be restarting: each attempt after the first waits for it.
    EXPECT_EQ(pauses_.take(), (Pauses{milliseconds(1000), milliseconds(4000)}));
    start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(delete_object(local(port), keys_, "k/0").error().kind(), AppErrorKind::DeleteObjectError);
    ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // take() also empties the recorder, so the delete's two pauses stand here alone and not behind
    // those of the put.
    EXPECT_EQ(pauses_.take(), (Pauses{milliseconds(1000), milliseconds(4000)}));
  }
}

TEST_F(ObjectStorage, RefusedPutsAreRetriedAndTheLastStatusDecides) {
  struct Case {
    // Replies in the order of the requests; nullopt in the next field means that the put has to
    // succeed.
    std::vector<int> statuses;
    std::optional<AppErrorKind> error;
    int requests;
  };
  // A put stops at the first 2xx, so {500, 204} takes two requests, and gives up after three. The
  // error follows the last reply: {403, 403, 500} is a plain put error although two replies were
  // 403, while {500, 500, 403} is the forbidden one. A 300 counts as a refusal.
  const Case cases[] = {
      {{200}, std::nullopt, 1},
      {{201}, std::nullopt, 1},
      {{500, 204}, std::nullopt, 2},
      {{403, 403, 500}, AppErrorKind::PutObjectError, 3},
      {{500, 500, 403}, AppErrorKind::PutObjectForbiddenError, 3},
      {{300, 300, 300}, AppErrorKind::PutObjectError, 3},
  };
  const auto file = write_file("f", "0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.statuses));
    std::atomic<int> served = 0;
    std::mutex mutex;
    std::vector<std::string> bodies, content_types;
    LocalServer server(
        [&](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex);
          bodies.push_back(req.body);
          content_types.push_back(req.get_header_value("content-type"));
          // served++ gives the index before counting, and the minimum keeps it in range: a fourth
          // request to {500, 500, 403} would get index 2 again instead of reading past the end,
          // and the count check would then report it.
          res.status = c.statuses[std::min<std::size_t>(served++, c.statuses.size() - 1)];
          // What a store sends is quoted cut short, however much it sends.
          if (res.status >= 300) res.set_header("x-amz-id-2", std::string(40'000, 'h'));
        },
        service_text("local_cert"), service_text("local_key"));
    LogCapture logs;
    auto put = put_object(local(server.port()), keys_, "k/0", file.string(), "t", nullptr);
    EXPECT_EQ(served, c.requests);
    EXPECT_EQ(pauses_.take(), Pauses{}) << "a refusal is tried again at once";
    // An attempt after a refusal must send the body from its first byte again. An absent header
    // reads as empty text, so the second check asks for a PUT without a content type.
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_EQ(bodies[i], "0123456789");
      EXPECT_EQ(content_types[i], "");
    }
    if (!c.error) {
      EXPECT_TRUE(put);
      // Holds for {500, 204} too: a refusal that a later attempt makes good leaves no reply in the
      // log.
      EXPECT_EQ(logs.text().find("rsp "), std::string::npos);
      continue;
    }
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind(), *c.error);
    const std::string text = logs.text();
    EXPECT_NE(text.find("put_object error, response status " + std::to_string(c.statuses.back())), std::string::npos);
    const std::size_t rsp = text.find("rsp url=https://127.0.0.1:");
    ASSERT_NE(rsp, std::string::npos);
    // Three refused attempts still give one quoted reply, that of the last attempt.
    EXPECT_EQ(text.find("rsp url=", rsp + 1), std::string::npos);
    // If no newline follows, find gives npos and the length is far too large, which substr cuts to
    // the end of the text.
    const std::string rsp_line = text.substr(rsp, text.find('\n', rsp) - rsp);
    ASSERT_LT(rsp_line.size(), 2048u);
    EXPECT_TRUE(std::regex_search(rsp_line, std::regex(R"(x-amz-id-2: h+\.\.\. \(\d+ bytes\)\}$)"))) << rsp_line;
    EXPECT_EQ(text.find("X-Amz-"), std::string::npos);
    // The newline right after the key shows that the logged address ends with its path, without
    // the signing query.
    EXPECT_NE(text.find("presigned uri:https://127.0.0.1:" + std::to_string(server.port()) + "/orvel-test/u1/k/0\n"),
              std::string::npos);
  }
}

// Retried PUTs: what a failed attempt reported is taken back (or, without a take-back, not reported
// twice), and every attempt carries an address signed for it.
TEST_F(ObjectStorage, RetriedPutsCountTheBodyOnceAndSignEachAttemptAfresh) {
  const std::string content = random_bytes(100'000);
  const auto file = write_file("f", content);
  std::mutex mutex;
  std::vector<std::string> signed_at;
  LocalServer server(
      [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        signed_at.push_back(req.get_param_value("X-Amz-Date"));
        // The first attempt is slow: the retry comes more than a second after the first signature.
        if (signed_at.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        // The count runs on through both puts of this test: requests 1 and 2 get 500 and 3 gets
        // 200, then 4 and 5 get 500 and 6 gets 200.
        res.status = signed_at.size() % 3 == 0 ? 200 : 500;
      },
      service_text("local_cert"), service_text("local_key"));

  struct Tally {
    std::mutex mutex;
    std::size_t reported = 0, taken_back = 0, peak = 0;
    std::vector<std::size_t> take_backs;
  } tally;
  ProgressSink progress = [&](std::string_view, std::size_t n) {
    std::lock_guard lock(tally.mutex);
    tally.reported += n;
    // Reported less taken back is the progress a user would see. For its peak to stay at 100,000,
    // a failed attempt must be taken back before the next one reports; otherwise it would climb
    // towards 200,000.
    tally.peak = std::max(tally.peak, tally.reported - tally.taken_back);
  };
  ProgressSink take_back = [&](std::string_view task, std::size_t n) {
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(task, "t");
    tally.taken_back += n;
    tally.take_backs.push_back(n);
  };
  ASSERT_TRUE(put_object(local(server.port()), keys_, "k/0", file.string(), "t", progress, take_back));
  EXPECT_EQ(tally.reported - tally.taken_back, content.size());
  // Two attempts failed after the full body was read, and each is taken back in a single call:
  // 300,000 reported less 200,000 leaves 100,000.
  EXPECT_EQ(tally.take_backs, (std::vector<std::size_t>{content.size(), content.size()}));
  EXPECT_EQ(tally.peak, content.size());
  ASSERT_EQ(signed_at.size(), 3u);
  // X-Amz-Date counts whole seconds, so without the handler's delay two separate signatures could
  // carry the same text.
  EXPECT_LT(signed_at[0], signed_at[1]);  // 20261215T131500Z form: text order is time order

  // Only the sums start again; peak and take_backs keep the first put's values and are not read
  // after this.
  tally.reported = tally.taken_back = 0;
  // With no take-back given, three attempts at the same body must still add up to 100,000 reported
  // bytes, not 300,000.
  ASSERT_TRUE(put_object(local(server.port()), keys_, "k/0", file.string(), "t", progress));
  EXPECT_EQ(tally.reported, content.size());
  EXPECT_EQ(tally.taken_back, 0u);
}

TEST_F(ObjectStorage, RefusedDeletesReportTheDeleteErrorWithoutSecrets) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string printed;
  };
  // The bodies go from a complete S3 error document, whose code and message are printed, over one
  // that breaks off, to bytes that are no XML, where the status is what remains to be told.
  const Case cases[] = {
      {204, "", true, ""},
      {403, "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", false,
       "error: AccessDenied: Access Denied"},
      {500, "<Error><Code>Internal", false, "error: the reply is not an S3 error document"},
      {500, "\x01\xff garbage", false, "error: DeleteObject refused with status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::string authorization;
    LocalServer server(
        [&](const httplib::Request& req, httplib::Response& res) {
          authorization = req.get_header_value("Authorization");
          res.status = c.status;
          res.set_content(c.body, "application/xml");
        },
        service_text("local_cert"), service_text("local_key"));
    LogCapture logs;
    ::testing::internal::CaptureStderr();
    auto done = delete_object(local(server.port()), keys_, "k/0");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A delete is signed in its Authorization header, not in the query. The access key stands
    // there in clear by design of the scheme; the secret key must not appear in any output, as
    // checked below.
    EXPECT_NE(authorization.find("AWS4-HMAC-SHA256 Credential=AKLOCAL/"), std::string::npos);
    EXPECT_EQ(done.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(done.error().key(), "error.object.storage.delete.object");
    }
    EXPECT_NE(err.find(c.printed), std::string::npos) << err;
    for (const std::string& text : {err, logs.text()}) EXPECT_EQ(text.find("local-secret-key-value"), std::string::npos);
  }
}

// A DeleteObject whose exchange fails (here a reply cut short, as when the store goes away mid-reply) is
// sent again, three times in all, each failure logged; a refusal is not sent again.
TEST_F(ObjectStorage, FailedDeleteExchangesAreSentAgainAndRefusalsAreNot) {
  struct Case {
    const char* what;
    int cut_short;  // how many first requests get a reply cut short
    int status;     // the reply to the others
    bool ok;
    int requests;
    Pauses pauses;  // before the attempts after the first
  };
  const Case cases[] = {
      {"cut short once", 1, 204, true, 2, {milliseconds(1000)}},
      {"cut short every time", 3, 204, false, 3, {milliseconds(1000), milliseconds(4000)}},
      {"refused", 0, 403, false, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> requests = 0;
    LocalServer server(
        [&](const httplib::Request&, httplib::Response& res) {
          // requests++ gives the count before this request: with cut_short 1, the first request
          // sees 0 and is cut short, the second sees 1 and gets the 204.
          if (requests++ >= c.cut_short) {
            res.status = c.status;
            return;
          }
          // The status does not cause the repeat, since a complete error reply counts as a
          // refusal; the body that breaks off makes the exchange itself fail.
          res.status = 500;
          // Announces 100 bytes, sends 10 and drops the connection.
          res.set_content_provider(100, "application/xml", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("<Error><Co", 10);
            return false;
          });
        },
        service_text("local_cert"), service_text("local_key"));
    LogCapture logs;
    ::testing::internal::CaptureStderr();
    auto done = delete_object(local(server.port()), keys_, "k/0");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(done.has_value(), c.ok);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(pauses_.take(), c.pauses);
    const std::string text = logs.text();
    // Compares presence with expectation, so a line that should be missing fails the test as well.
    // Cut short once, attempt 1 is logged and attempt 3 is not; cut short three times, both are,
    // the last as an error.
    EXPECT_EQ(text.find("DeleteObject attempt 1 of 3 failed: ") != std::string::npos, c.cut_short > 0) << text;
    EXPECT_EQ(text.find("[ERROR] DeleteObject attempt 3 of 3 failed: ") != std::string::npos, c.cut_short == 3)
        << text;
  }
}

// A request in flight whose thread is told to stop is cut off at once, not waited out to the store's
// answer or the stall limit, and no attempt follows it: for the PUTs' own attempts and for those of the
// other store requests.
TEST_F(ObjectStorage, AStopCutsTheRequestInFlightOffAndStartsNoOtherAttempt) {
  struct Case {
    const char* what;
    // Takes the store as an argument because the port is known only once the case's own server
    // runs.
    std::function<bool(const StoreAccess&)> send;  // true when it succeeded
  };
  const ObjectKeys& keys = keys_;
  const Case cases[] = {
      {"PUT", [&](const StoreAccess& store) {
         // The temporary string lives until the whole return expression is done, so its bytes stay
         // valid throughout the call.
         return put_object_bytes(store, keys, "k/0", as_bytes(std::string("body")), "t", nullptr).has_value();
       }},
      {"DELETE", [&](const StoreAccess& store) { return delete_object(store, keys, "k/0").has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The store takes every request and never answers until the test is over.
    std::mutex mutex;
    std::condition_variable changed;
    int requests = 0;
    bool over = false;
    LocalServer server(
        [&](const httplib::Request&, httplib::Response& res) {
          std::unique_lock lock(mutex);
          ++requests;
          changed.notify_all();
          // Waiting gives the mutex up, which lets the stop check and the test body read requests
          // while this handler is held back.
          changed.wait(lock, [&] { return over; });
          res.status = 503;
        },
        service_text("local_cert"), service_text("local_key"));
    // Starts as true so that the expectation below can be met only by the result of the send.
    bool sent = true;
    {
      // The stop comes once the store holds the request.
      const http::StopScope stop([&] {
        // Asked while the request is under way, when the server's handler may be changing the
        // count, hence the lock.
        std::lock_guard lock(mutex);
        return requests > 0;
      });
      ::testing::internal::CaptureStderr();
      sent = c.send(local(server.port()));
      ::testing::internal::GetCapturedStderr();
    }
    std::unique_lock lock(mutex);
    // These checks must not be fatal ones: an ASSERT would leave the loop before over is set, with
    // the handler still waiting.
    EXPECT_FALSE(sent);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(pauses_.take(), Pauses{});
    // Must happen before the server is destroyed, as its handler waits for it. The lock was
    // declared after the server and so is released first, which lets the handler wake and finish.
    over = true;
    changed.notify_all();
  }
}

// A pause between attempts ends as soon as its thread is told to stop, however long it was to be.
TEST(AttemptPause, EndsAtOnceWhenItsThreadIsToldToStop) {
  // There is no fixture here and so no PauseRecorder: a stop that went unnoticed would cost the
  // full hour.
  int asked = 0;
  // Told to stop on the third look: during the wait, not before it.
  const http::StopScope stop([&] { return ++asked >= 3; });
  // The first two looks answer false and the third true, which ends the wait. The count only
  // grows, so the stop still holds for pause_before_attempt, which then reports false too.
  EXPECT_FALSE(wait_unless_stopped(std::chrono::hours(1)));
  EXPECT_FALSE(pause_before_attempt(1));
}

TEST_F(ObjectStorage, BadStoreInputGivesTheOperationsErrors) {
  struct Case {
    StoreAccess store;
    // The kinds expected from the three operations for the same store.
    AppErrorKind put, get, del;
  };
  // Starts from a well-formed store and changes one field of a fresh copy, so a row's errors come
  // from that field alone.
  const auto with = [](auto change) {
    StoreAccess s{"AK", "SK-secret-value", "us-east-1", "orvel-test", "127.0.0.1:9"};
    change(s);
    return s;
  };
  constexpr auto INVALID = AppErrorKind::StoreInfoInvalid;
  constexpr auto PUT = AppErrorKind::PutObjectPresignedError;
  constexpr auto GET = AppErrorKind::GetObjectPresignedError;
  constexpr auto DEL = AppErrorKind::DeleteObjectError;
  // A plain http scheme, in either letter case, gives one kind shared by the three operations. The
  // other rows give each operation's own kind: a scheme without a host, a port above 65535, user
  // info in the endpoint, or a region or bucket that is empty or holds characters it may not.
  const Case cases[] = {
      {with([](auto& s) { s.endpoint = "http://127.0.0.1:9"; }), INVALID, INVALID, INVALID},
      {with([](auto& s) { s.endpoint = "HTTP://127.0.0.1:9"; }), INVALID, INVALID, INVALID},
      {with([](auto& s) { s.endpoint = ""; }), PUT, GET, DEL},
      {with([](auto& s) { s.endpoint = "https://"; }), PUT, GET, DEL},
      {with([](auto& s) { s.endpoint = "exa mple.com"; }), PUT, GET, DEL},
      {with([](auto& s) { s.endpoint = "host:99999"; }), PUT, GET, DEL},
      {with([](auto& s) { s.endpoint = "user:pw@host"; }), PUT, GET, DEL},
      {with([](auto& s) { s.region = ""; }), PUT, GET, DEL},
      {with([](auto& s) { s.region = "us east/1"; }), PUT, GET, DEL},
      {with([](auto& s) { s.bucket_name = ""; }), PUT, GET, DEL},
      {with([](auto& s) { s.bucket_name = "a/b"; }), PUT, GET, DEL},
  };
  const auto file = write_file("f", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store.endpoint + "|" + c.store.region + "|" + c.store.bucket_name);
    LogCapture logs;
    ::testing::internal::CaptureStderr();
    auto put = put_object(c.store, keys_, "k/0", file.string(), "", nullptr);
    auto get = get_object_presigned_url(c.store, keys_, "k/0");
    auto del = delete_object(c.store, keys_, "k/0");
    // The capture ends before the first ASSERT, because a failed one returns from the test and
    // would leave stderr redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(put);
    ASSERT_FALSE(get);
    ASSERT_FALSE(del);
    EXPECT_EQ(put.error().kind(), c.put);
    EXPECT_EQ(get.error().kind(), c.get);
    EXPECT_EQ(del.error().kind(), c.del);
    // Client failures are printed as an error chain; get_client's own refusal is not.
    EXPECT_EQ(err.find("error: ") != std::string::npos, c.put != INVALID) << err;
    for (const std::string& text : {err, logs.text()}) EXPECT_EQ(text.find("SK-secret-value"), std::string::npos);
  }
}

TEST_F(ObjectStorage, MissingUserCodeFailsBeforeAnythingIsSent) {
  // The reader succeeds but finds no setting, which is a different case from a read that fails.
  ObjectKeys no_settings([] { return Result<std::optional<std::string>>(std::optional<std::string>()); });
  const auto file = write_file("f", "x");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(put_object(local(9), no_settings, "k", file.string(), "", nullptr).error().kind(),
            AppErrorKind::SettingNotExistsError);
  EXPECT_EQ(get_object_presigned_url(local(9), no_settings, "k").error().kind(), AppErrorKind::SettingNotExistsError);
  EXPECT_EQ(delete_object(local(9), no_settings, "k").error().kind(), AppErrorKind::SettingNotExistsError);
  // A delete that fails to connect prints its cause, so the silence shows that none was tried.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ObjectStorage, PutByStoreIdReadsTheRowAndOpensItsKeys) {
  const auto file = write_file("f", "by id");
  // The row holds the keys in sealed form. They matter here only as texts that have to reach the
  // opener unchanged, together with the nonce.
  const serial::StoreInfo row{.id = "s1", .access_key = "enc-ak", .secret_key = "enc-sk", .nonce = "00ff",
                              .region = "us-east-1", .bucket_name = "orvel-test",
                              .endpoint = "127.0.0.1:" + std::to_string(service_port("s3_port"))};
  std::optional<serial::StoreInfo> stored = row;
  // Captures stored by reference, so clearing its nonce further down changes what the next read
  // returns.
  StoreRowReader read = [&](std::string_view id) {
    return Result<std::optional<serial::StoreInfo>>(id == "s1" ? stored : std::nullopt);
  };
  std::vector<std::string> opened;
  // Notes what it was given instead of decrypting, and returns credentials the S3 service accepts,
  // so the put that follows is a real one.
  StoreKeyOpener open = [&](const StoreParameter& p) {
    opened.push_back(p.access_key + "/" + p.secret_key + "/" + p.nonce);
    return Result<StoreAccess>(StoreAccess{"S3RVER", SECRET, p.region, p.bucket_name, p.endpoint});
  };
  ASSERT_TRUE(put_object_by_store_id(read, open, "s1", keys_, "byid/0", file.string(), "", nullptr));
  EXPECT_EQ(opened, std::vector<std::string>{"enc-ak/enc-sk/00ff"});
  EXPECT_EQ(fetch(*get_object_presigned_url(s3rver("127.0.0.1"), keys_, "byid/0"))->body, "by id");

  EXPECT_EQ(put_object_by_store_id(read, open, "nope", keys_, "k", file.string(), "", nullptr).error().kind(),
            AppErrorKind::StoreNotExistsError);
  // The nonce is optional in the row, but without it the keys cannot be opened, so the put is
  // refused as invalid store information.
  stored->nonce.reset();
  EXPECT_EQ(put_object_by_store_id(read, open, "s1", keys_, "k", file.string(), "", nullptr).error().kind(),
            AppErrorKind::StoreInfoInvalid);
  StoreRowReader failing = [](std::string_view) {
    return Result<std::optional<serial::StoreInfo>>(AppError::db("disk I/O error"));
  };
  EXPECT_EQ(put_object_by_store_id(failing, open, "s1", keys_, "k", file.string(), "", nullptr).error().kind(),
            AppErrorKind::Db);
  // Still the one call from the successful put: an unknown id, a missing nonce and a failed read
  // each end before the opener is asked.
  EXPECT_EQ(opened.size(), 1u);
}

TEST(ObjectKeysTest, UserCodeIsReadOnceAndCanBeForgotten) {
  int reads = 0;
  std::optional<std::string> code;
  ObjectKeys keys([&] {
    ++reads;
    return Result<std::optional<std::string>>(code);
  });
  // A missing code is not remembered: this call reads and fails, the next reads again and finds
  // "u1", and the third uses the kept value, which makes two reads.
  EXPECT_EQ(keys.full_object_key("f01/0").error().kind(), AppErrorKind::SettingNotExistsError);
  code = "u1";
  EXPECT_EQ(*keys.full_object_key("f01/0"), "u1/f01/0");
  // The key is appended as it is after the separating slash, so its own leading slash is kept and
  // gives two in a row.
  EXPECT_EQ(*keys.full_object_key("/x/"), "u1//x/");
  EXPECT_EQ(reads, 2);
  // The new value is seen only because the kept one is forgotten next; without that call the key
  // would still begin with "u1".
  code = "u2";
  keys.forget_user_code();
  EXPECT_EQ(*keys.full_object_key("k"), "u2/k");
  // An empty code counts as present, unlike a missing one, and leaves a key that starts with the
  // slash.
  ObjectKeys empty([] { return Result<std::optional<std::string>>(std::optional<std::string>("")); });
  EXPECT_EQ(*empty.full_object_key("k"), "/k");
}

TEST(Ulid, TextsAreCrockfordAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    // The time is the same for all 100 ids, so they can differ only in the part that does not come
    // from the clock.
    const std::string id = new_ulid(1'700'000'000'000);
    ASSERT_EQ(id.size(), 26u);
    // Crockford's alphabet leaves out I, L, O and U.
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
    // 26 characters of 5 bits could hold 130 bits while a ULID has 128, so the first character
    // carries only 3 bits and cannot exceed 7.
    EXPECT_LE(id[0], '7');
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace orvel_depot_lib::gfile
