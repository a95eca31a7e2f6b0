/*
 * Starts a real shell for nearly every test and talks to its local HTTP bridge as a client would,
 * checking what the bridge admits and what it then answers. Admission comes first: the token, a
 * capability bound to one address, and the Host, Origin and fetch metadata headers decide whether
 * a request reaches a route. Behind that gate lie commands, cached files, streams, the events feed
 * and the embedded pages. Refusals are checked by status and, where a command is involved, by the
 * lack of a side effect in the running app. Answers that never end, and requests that stop
 * halfway, go through raw sockets instead of the HTTP client.
 */
#include <atomic>
#include <fstream>
#include <thread>

#include "tests/shell/raw_socket.h"
#include "tests/shell/shell_fixture.h"

namespace orvel_depot_lib {
namespace {

using nlohmann::json;
using testing::RunningShell;

// Doubles as a sign of life: tests that send the bridge something bad or slow follow it with this
// call and expect the envelope below, which shows that serving went on.
const std::string NEED_PASSWORD_CALL = R"({"cmd":"need_password","args":{}})";
const std::string LOCKED_ENVELOPE = R"({"code":"SUCCESS","msg":null,"data":true})";
// No page of the bridge frames another, nor runs a script that is not one of its own files.
const std::string SECURITY_POLICY = "frame-ancestors 'none'; script-src 'self'";

// Leaves letters, digits and - _ . ~ as they are and writes each other byte as % and two hex
// digits. The slash is encoded too, so a whole absolute path fits in one address segment: "/tmp/a
// b.png" becomes "%2Ftmp%2Fa%20b.png". The loop variable must be unsigned, because a negative char
// would be invalid for std::isalnum and would give a negative index into HEX. A character of
// several UTF-8 bytes yields one escape per byte.
std::string encode_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and a
  // request sent right afterwards finds the complete file.
  std::ofstream(path, std::ios::binary) << content;
}

// Callers must have asserted the result first, since it is dereferenced here. Searching backwards
// from position 0 can match only at the start, so 0 means that the key has the prefix and npos
// that it does not.
void expect_no_cors(const httplib::Result& r) {
  for (const auto& [key, value] : r->headers) EXPECT_NE(key.rfind("Access-Control-", 0), 0u) << key;
}

TEST(Bridge, RequestsWithoutTokenOrFromElsewhereAreRefusedAndRunNothing) {
  RunningShell shell;
  const std::string port = std::to_string(shell.port());
  // The probe is a command with a visible effect: it registers a listener. A refusal can thus be
  // checked in the app itself and not just by the status the client sees.
  const std::string listen = R"({"cmd":"event.listen","args":{"event":"probe"}})";
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::string t = shell.token();
  // From "foreign host" to "null origin" the cases carry the right token, so the Host or Origin
  // header alone causes the refusal. The last case has the right token as well, but in a cookie,
  // which is not accepted as a credential.
  for (const auto& c : {
           Case{"no token", {}, 403},
           Case{"wrong token", {{"X-Orvel-Token", std::string(64, 'a')}}, 403},
           Case{"token prefix", {{"X-Orvel-Token", t.substr(0, 63)}}, 403},
           Case{"wrong cookie", {{"Cookie", "ovd_token=" + std::string(64, 'b')}}, 403},
           Case{"foreign host", {{"X-Orvel-Token", t}, {"Host", "evil.example:" + port}}, 403},
           Case{"other port", {{"X-Orvel-Token", t}, {"Host", "127.0.0.1:1"}}, 403},
           Case{"foreign origin", {{"X-Orvel-Token", t}, {"Origin", "http://evil.example"}}, 403},
           Case{"origin on https", {{"X-Orvel-Token", t}, {"Origin", "https://127.0.0.1:" + port}}, 403},
           Case{"null origin", {{"X-Orvel-Token", t}, {"Origin", "null"}}, 403},
           Case{"token header", {{"X-Orvel-Token", t}}, 200},
           Case{"own origin", {{"X-Orvel-Token", t}, {"Origin", "http://localhost:" + port}}, 200},
           Case{"localhost host", {{"X-Orvel-Token", t}, {"Host", "localhost:" + port}}, 200},
           Case{"token in a cookie", {{"Cookie", "a=b; ovd_token=" + t}}, 403},
       }) {
    SCOPED_TRACE(c.what);
    auto client = shell.client(false);
    auto r = client->Post("/__ovd/ipc", c.headers, listen, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    expect_no_cors(r);
    if (c.status == 403) {
      EXPECT_TRUE(r->body.empty());
      EXPECT_FALSE(shell.app().events().has_listeners("probe"));
    } else {
      EXPECT_TRUE(shell.app().events().has_listeners("probe"));
      // The answer's body is the listener's id in decimal. Removing the listener resets the state
      // for the next round; left in place, it would make the has_listeners check of a later
      // refused case fail.
      EXPECT_TRUE(shell.app().events().unlisten("probe", std::stoull(r->body)));
    }
  }
  // A command never takes the token from its address, nor the capability of its path.
  const shell::BridgeGuard guard(t, shell.port());
  // The guard is built from the same token and port as the bridge's, so the second address carries
  // the genuine capability of its own path. The refusal therefore comes from the route and not
  // from a wrong value.
  for (const std::string& target : {"/__ovd/ipc?token=" + t, "/__ovd/ipc?cap=" + guard.capability("/__ovd/ipc")}) {
    SCOPED_TRACE(target);
    auto r = shell.client(false)->Post(target, listen, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_FALSE(shell.app().events().has_listeners("probe"));
  }
  // Pages and assets are behind the same gate.
  auto page = shell.client(false)->Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
}

// The addresses of the scripts, styles and icon that an entry page names.
std::vector<std::string> named_files(const std::string& html) {
  std::vector<std::string> found;
  // The leading blank keeps longer names that end the same way, such as data-src, from matching.
  // The outer loop collects the src values before the href values, so the first entry is a src
  // address if the page has one.
  for (const std::string attribute : {" src=\"", " href=\""}) {
    for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
      const std::size_t start = at + attribute.size();
      found.push_back(html.substr(start, html.find('"', start) - start));
    }
  }
  return found;
}

// The script elements of a page that carry their code inline instead of naming a file.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> found;
  for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    // The tag text runs from "<script" up to but not including ">". A tag with a src attribute is
    // passed over, while a bare <script> is reported as "<script". Closing tags do not match
    // because of their slash.
    const std::string tag = html.substr(at, html.find('>', at) - at);
    if (tag.find(" src=\"") == std::string::npos) found.push_back(tag);
  }
  return found;
}

TEST(Bridge, FirstLoadServesTheEntryPageWithItsFilesBelowTheInterfaceCapability) {
  RunningShell shell;
  auto client = shell.client(false);
  auto wrong = client->Get("/?token=" + std::string(64, 'c'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);

  auto first = client->Get("/?token=" + shell.token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "text/html");
  // No cookie is set, so the files that the page loads next need their credential somewhere else:
  // in the path prefix checked below.
  EXPECT_FALSE(first->has_header("Set-Cookie"));
  EXPECT_EQ(inline_scripts(first->body), std::vector<std::string>{}) << first->body;

  // Every file the page names lies below the run's prefix and loads without any other credential; the
  // prefix is the capability of the interface route.
  const std::string prefix = shell.app().bridge().interface_prefix();
  // Unlike the other capabilities, this one is a path segment and not a query value, so relative
  // addresses within the interface's files keep it. It is derived from "/__ovd/ui/" alone and
  // therefore covers whatever lies below the prefix.
  EXPECT_EQ(prefix, "/__ovd/ui/" + shell::BridgeGuard(shell.token(), shell.port()).capability("/__ovd/ui/") + "/");
  const auto files = named_files(first->body);
  ASSERT_GE(files.size(), 3u) << first->body;  // the main script, its styles and the icon
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(file.starts_with(prefix));
    auto r = client->Get(file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->body.empty());
    // A correct prefix is not enough on its own: the same address that has just loaded is refused
    // once the browser's metadata says that another site asked for it.
    auto elsewhere = client->Get(file, {{"Sec-Fetch-Site", "cross-site"}});
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 403);
  }
  std::string forged = files.front();
  // The prefix ends in a slash at size - 1, so size - 2 is the last character of the capability.
  // Writing '1' over a '0' and '0' over anything else is certain to change it, which leaves an
  // address that is wrong by a single character.
  forged[prefix.size() - 2] = forged[prefix.size() - 2] == '0' ? '1' : '0';
  // Three near misses: a capability with one changed character, an interface address without a
  // capability, and the right prefix without its closing slash.
  for (const std::string& target : {forged, std::string("/__ovd/ui/assets/x.js"), prefix.substr(0, prefix.size() - 1)}) {
    SCOPED_TRACE(target);
    auto r = client->Get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
  }
}

TEST(Bridge, CapabilitiesOpenTheirOneAddressOnly) {
  // The page derives the same values (its bridge module's tests hold them too).
  const shell::BridgeGuard zeros(std::string(64, '0'), 1);
  // The expected values are written out because other checks here compute theirs with BridgeGuard
  // itself, and would still pass if the derivation changed on the C++ side and no longer agreed
  // with the page's.
  EXPECT_EQ(zeros.capability("/__ovd/events"), "9ac36d3ec08d13768d37ab76331b8d5bededb246d0ac6c538361462c8ad5f1e6");
  EXPECT_EQ(zeros.capability("/__ovd/asset/%2Ftmp%2Fa%20b.png"),
            "2726797533d4d5cb69626dd190f74ea260d4d5452bd75ea3253f9fbb4791ce73");

  RunningShell shell;
  // A handler that answers at once: the test is about admission, not about the files behind the route.
  shell.app().stream().set_handler([](StreamBoundaryCounter&, const shell::HttpRequest&)
                                       -> Expected<shell::HttpResponse, std::string> {
    return shell::HttpResponse{.status = 200, .headers = {}, .body = Bytes{0x6f, 0x6b}};
  });
  const shell::BridgeGuard guard(shell.token(), shell.port());
  const auto cache = std::filesystem::path(shell.folders().cache_dir);
  write_file(cache / "a.txt", "a");
  write_file(cache / "b.txt", "b");
  // The capability is made for the address in its encoded form, so the string passed to the guard
  // has to be the very one that is requested, escapes included.
  const std::string a = "/__ovd/asset/" + encode_component((cache / "a.txt").string());
  const std::string b = "/__ovd/asset/" + encode_component((cache / "b.txt").string());
  // Requests path with the capability made for of. When both are the same the request is admitted;
  // with(a, b) asks for a's address while holding b's capability and gets 403.
  const auto with = [&](const std::string& path, const std::string& of) { return path + "?cap=" + guard.capability(of); };
  struct Case {
    const char* what;
    std::string target;
    int status;
  };
  for (const auto& c : {Case{"its own", with(a, a), 200}, Case{"another file's", with(a, b), 403},
                        Case{"none", a, 403}, Case{"the token instead", a + "?token=" + shell.token(), 403},
                        Case{"the events route's", with(a, "/__ovd/events"), 403},
                        Case{"a stream's for its own path", with("/__ovd/stream/F1", "/__ovd/stream/F1"), 200},
                        Case{"a stream's for another", with("/__ovd/stream/F1", "/__ovd/stream/F2"), 403}}) {
    SCOPED_TRACE(c.what);
    // The client carries no token, so the query value is the sole credential under test.
    auto r = shell.client(false)->Get(c.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }
  // The events stream opens with its own capability.
  const int fd = testing::connect_loopback(shell.port());
  ASSERT_GE(fd, 0);
  // The events answer stays open, and an ordinary Get would wait for its end. A raw socket can
  // stop reading as soon as the opening comment has arrived.
  testing::send_all(fd, "GET " + with("/__ovd/events", "/__ovd/events") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(shell.port()) + "\r\n\r\n");
  const std::string opened = testing::read_until(fd, ": open", std::chrono::seconds(10)).text;
  ::close(fd);
  EXPECT_TRUE(opened.starts_with("HTTP/1.1 200 OK\r\n")) << opened;
}

TEST(Bridge, ANavigationWithoutCredentialGetsTheLoaderAndNothingElse) {
  RunningShell shell;
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    bool loader;
  };
  // What counts is whether the request looks like a top-level navigation: a fetch destination of
  // "document", or an Accept header asking for HTML when there is no fetch metadata. The last case
  // is such a navigation too, but it aims at one of the bridge's own routes and is refused all the
  // same.
  for (const auto& c : {
           Case{"a reload", "/android/recentFiles", {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Mode", "navigate"}}, true},
           Case{"a browser without fetch metadata", "/", {{"Accept", "text/html,application/xhtml+xml"}}, true},
           Case{"a script tag", "/", {{"Sec-Fetch-Dest", "script"}}, false},
           Case{"a frame", "/", {{"Sec-Fetch-Dest", "iframe"}}, false},
           Case{"no hint", "/index.html", {}, false},
           Case{"a route of the bridge", "/__ovd/events", {{"Sec-Fetch-Dest", "document"}}, false},
       }) {
    SCOPED_TRACE(c.what);
    auto r = shell.client(false)->Get(c.path, c.headers);
    ASSERT_TRUE(r);
    if (!c.loader) {
      EXPECT_EQ(r->status, 403);
      continue;
    }
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), SECURITY_POLICY);
    EXPECT_EQ(r->body.find("/__ovd/ui/"), std::string::npos);  // it names none of the interface's files
    // In the interface's language first, then in English, and it says where the address is found.
    const std::size_t chinese = r->body.find("请打开欧维空间启动时打印的地址");
    const std::size_t english = r->body.find("Open the address that Orvel Depot printed when it started.");
    // Both positions must be asserted before they are compared. A missing English text would give
    // npos, the largest value, and the order check below would then pass by mistake.
    ASSERT_NE(chinese, std::string::npos) << r->body;
    ASSERT_NE(english, std::string::npos) << r->body;
    EXPECT_LT(chinese, english);
    EXPECT_NE(r->body.find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(r->body.find("http://127.0.0.1:"), std::string::npos);
    // Its one script is a file of its own, which needs no credential and holds nothing of the run.
    EXPECT_EQ(inline_scripts(r->body), std::vector<std::string>{}) << r->body;
    EXPECT_NE(r->body.find("<script src=\"/__ovd/loader.js\"></script>"), std::string::npos) << r->body;
  }
  auto script = shell.client(false)->Get("/__ovd/loader.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  // The script is handed out without a credential, so it may hold the name under which the tab
  // stores the token but never the token itself, which the next check confirms.
  EXPECT_NE(script->body.find("sessionStorage.getItem('ovd_token')"), std::string::npos);
  EXPECT_EQ(script->body.find(shell.token()), std::string::npos);
  auto from_elsewhere = shell.client(false)->Get("/__ovd/loader.js", {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(from_elsewhere);
  EXPECT_EQ(from_elsewhere->status, 403);
  auto posted = shell.client(false)->Post("/__ovd/loader.js", "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 403);
}

TEST(Bridge, CommandsAnswerEnvelopesAndUnknownNamesAreRejected) {
  RunningShell shell;
  auto r = shell.ipc(NEED_PASSWORD_CALL);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, LOCKED_ENVELOPE);

  // Names are matched exactly: a capital letter or a trailing blank makes an unknown command, and
  // the answer repeats the name as it was sent, blank included.
  for (const char* name : {"nope", "Need_password", "need_password "}) {
    auto unknown = shell.ipc(json{{"cmd", name}, {"args", json::object()}}.dump());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(unknown->get_header_value("Content-Type"), "text/plain");
    EXPECT_EQ(unknown->body, "Command " + std::string(name) + " not found");
  }
}

TEST(Bridge, BadBodiesAndArgumentsAreRejectedByNameAndServingGoesOn) {
  RunningShell shell;
  std::atomic<int> ran = 0;
  shell.app().dispatcher().add(LIST_DIR_BY_PID, [&](DirPageArgs, const CallContext&) -> CommandReply {
    ++ran;
    return std::string(R"({"code":"SUCCESS","msg":null,"data":null})");
  });
  const std::string malformed = "malformed request body - expected a JSON object with cmd and args";
  const json good_args = {{"pid", "0"}, {"orderType", 3}, {"pageNo", 1}, {"pageSize", 20}};
  // Copies the valid arguments and replaces a single one, so that each rejection has one possible
  // cause. The JSON library keeps 1.0 a floating-point number and writes it as "1.0", which is how
  // the integer case gets its fraction.
  auto with = [&](const char* key, json value) {
    json a = good_args;
    a[key] = std::move(value);
    return json{{"cmd", "list_dir_by_pid"}, {"args", a}}.dump();
  };
  json missing = good_args;
  missing.erase("pageSize");
  missing["page_size"] = 20;  // an extra key does not stand in for the missing one
  struct Case {
    const char* what;
    std::string body;
    std::string answer;
  };
  // The expected texts name the command, the argument and the type. For orderType the value 256 is
  // one more than the largest uint8, 255.
  for (const auto& c : {
           Case{"not JSON", "{\"cmd\":", malformed},
           Case{"array", "[\"need_password\"]", malformed},
           Case{"cmd not text", R"({"cmd":1,"args":{}})", malformed},
           Case{"extra envelope key", R"({"cmd":"need_password","args":{},"x":1})", malformed},
           Case{"missing key", json{{"cmd", "list_dir_by_pid"}, {"args", missing}}.dump(),
                "missing argument pageSize of command list_dir_by_pid"},
           Case{"1.0 for an integer", with("pageNo", 1.0),
                "invalid argument pageNo of command list_dir_by_pid - expected int32 but got a number with a fraction "
                "or an exponent"},
           Case{"null", with("pid", nullptr), "invalid argument pid of command list_dir_by_pid - expected text but got null"},
           Case{"out of range", with("orderType", 256),
                "invalid argument orderType of command list_dir_by_pid - expected uint8 but got 256 (out of range)"},
       }) {
    SCOPED_TRACE(c.what);
    auto r = shell.ipc(c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, c.answer);
    // A rejected body must leave nothing behind, so a good call has to succeed after each bad one
    // and not just once at the end.
    auto next = shell.ipc(NEED_PASSWORD_CALL);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, LOCKED_ENVELOPE);
  }
  EXPECT_EQ(ran, 0);
  // The unchanged arguments do reach the handler. Without this check a count of zero could also
  // mean that the handler had never been reachable.
  auto ok = shell.ipc(json{{"cmd", "list_dir_by_pid"}, {"args", good_args}}.dump());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ran, 1);
}

TEST(Bridge, BodiesOverSixteenMebibytesAreRefused) {
  RunningShell shell;
  // The padding alone is 16,777,216 bytes and the JSON around it adds 41, so the body is over the
  // limit even if exactly 16 MiB is still allowed. It is well-formed, which leaves its size as the
  // reason for the refusal.
  std::string body = R"({"cmd":"need_password","args":{"pad":")" + std::string(16 * 1024 * 1024, 'x') + "\"}}";
  auto r = shell.ipc(body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  auto next = shell.ipc(NEED_PASSWORD_CALL);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST(Bridge, PluginOperationsOutsideTheGrantListAreRefused) {
  RunningShell shell;
  struct Case {
    const char* cmd;
    int status;
    std::string body;
  };
  // The refusals differ on purpose: some operations are not allowed for the window, while others
  // are unavailable in this shell or need a display. Text results come back as JSON, hence the
  // quotes inside the expected bodies. The platform and dialog cases expect a Linux run without a
  // display.
  for (const auto& c : {
           Case{"window.set_size", 400, "plugin operation window.set_size is not allowed for window main"},
           Case{"window.set_title", 400, "plugin operation window.set_title is not allowed for window main"},
           Case{"fs.read_file", 400, "plugin operation fs.read_file is not allowed for window main"},
           Case{"shell.execute", 400, "plugin operation shell.execute is not allowed for window main"},
           Case{"menu.new", 400, "plugin operation menu.new is not available in this shell"},
           Case{"os.platform", 200, "\"linux\""},
           Case{"app.name", 200, "\"Orvel Depot\""},
           Case{"dialog.open", 400, "the file chooser is not available without a display"},
       }) {
    SCOPED_TRACE(c.cmd);
    auto r = shell.ipc(json{{"cmd", c.cmd}, {"args", json::object()}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
  auto home = shell.ipc(R"({"cmd":"path.resolve_directory","args":{"directory":"appCache"}})");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->body, json(shell.folders().cache_dir).dump());
}

TEST(Bridge, AssetProtocolServesOnlyCanonicalPathsInsideItsFolders) {
  RunningShell shell;
  testing::TempDir outside;
  const auto& f = shell.folders();
  // The blank and the non-ASCII name make the request depend on correct percent-decoding.
  const std::filesystem::path picture = std::filesystem::path(f.cache_dir) / "download" / "a b" / "图.png";
  write_file(picture, "picture");
  write_file(std::filesystem::path(f.data_dir) / "index-note.txt", "data");
  write_file(std::filesystem::path(f.data_dir) / "empty.txt", "");
  write_file(outside.path() / "secret.txt", "secret");
  // Two links lead out of the allowed folders, one as a file and one as a directory. The third
  // sits in the data folder and points into the cache folder, so its target is still allowed and
  // it is served: where a link ends matters, not that it is a link.
  std::filesystem::create_symlink(outside.path() / "secret.txt", std::filesystem::path(f.cache_dir) / "leak.txt");
  std::filesystem::create_directory_symlink(outside.path(), std::filesystem::path(f.local_data_dir) / "out");
  std::filesystem::create_symlink(picture, std::filesystem::path(f.data_dir) / "inner-link.png");

  struct Case {
    const char* what;
    std::string path;
    int status;
    std::string body;
  };
  const std::string cache = f.cache_dir;
  // Dot-dot segments are refused even when the path would end inside an allowed folder. A missing
  // file gets the same empty 403 as a forbidden one, so the answer does not reveal what exists.
  // The empty file has an empty body as well and is told apart by its 200.
  for (const auto& c : {
           Case{"inside the cache folder", picture.string(), 200, "picture"},
           Case{"inside the data folder", f.data_dir + "/index-note.txt", 200, "data"},
           Case{"link that stays inside", f.data_dir + "/inner-link.png", 200, "picture"},
           Case{"an empty file", f.data_dir + "/empty.txt", 200, ""},
           Case{"outside", (outside.path() / "secret.txt").string(), 403, ""},
           Case{"dot dot", cache + "/download/../../../" + outside.path().filename().string() + "/secret.txt", 403, ""},
           Case{"dot dot that stays inside", cache + "/upload/../download/a b/图.png", 403, ""},
           Case{"file link leaving", cache + "/leak.txt", 403, ""},
           Case{"folder link leaving", f.local_data_dir + "/out/secret.txt", 403, ""},
           Case{"the folder itself", cache, 403, ""},
           Case{"missing", cache + "/nothing.png", 403, ""},
           Case{"relative", "cache/download/a b/图.png", 403, ""},
           Case{"system file", "/etc/passwd", 403, ""},
       }) {
    SCOPED_TRACE(c.what);
    // This client does send the token, so each 403 is a verdict on the path and not on the
    // credential.
    auto r = shell.client()->Get("/__ovd/asset/" + encode_component(c.path));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
  // The file holds plain text, so the image type cannot have come from its bytes.
  auto typed = shell.client()->Get("/__ovd/asset/" + encode_component(picture.string()));
  EXPECT_EQ(typed->get_header_value("Content-Type"), "image/png");
}

TEST(Bridge, EveryOtherGetIsAnEmbeddedAssetWithTheEntryPageFallback) {
  RunningShell shell;
  auto client = shell.client();
  auto entry = client->Get("/index.html");
  ASSERT_TRUE(entry);
  // The entry page serves as the yardstick for the bodies below, so the test stops here if it did
  // not load.
  ASSERT_EQ(entry->status, 200);
  for (const char* path : {"/", "/android/recentFiles", "/android/allFiles/0/x", "/INDEX.HTML", "/favicon"}) {
    SCOPED_TRACE(path);
    auto r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(r->body, entry->body);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), SECURITY_POLICY);
    expect_no_cors(r);
  }
  // A browser's Accept-Encoding changes nothing: the plain bytes are sent.
  auto plain = client->Get("/index.html", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->body, entry->body);
  // Addresses under the bridge's own prefix do not fall back to the entry page. The client is
  // admitted, so an unknown route answers 404 and not 403.
  auto route = client->Get("/__ovd/nothing");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->status, 404);
}

TEST(Bridge, StreamRoutePassesHandlerAnswersThroughAndFailuresAs400) {
  // A scheme without a handler answers the 400 path (the program installs its handler at start).
  const StreamScheme bare;
  // Calls the scheme directly, without a shell or a connection, because this one has had no
  // handler set.
  const shell::HttpResponse none = bare.serve(shell::HttpRequest{.method = "GET", .path = "F1", .headers = {}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(as_text(none.body), "stream handler is not available");

  RunningShell shell;
  auto client = shell.client();

  std::vector<std::int32_t> boundaries;
  shell.app().stream().set_handler(
      [&](StreamBoundaryCounter& counter, const shell::HttpRequest& req) -> Expected<shell::HttpResponse, std::string> {
        // The error text becomes the body of the 400 answer. Returning before the counter is
        // touched means that this request uses up no boundary number.
        if (req.path == "bad") return Unexpected{std::string("abc")};
        // Empty answers, with and without a body provider, must still end with their headers.
        if (req.path == "empty") return shell::HttpResponse{.status = 200};
        // The provider reports the end of the body at its first call, so no byte is ever sent. The
        // answer must still complete, with a Content-Length of 0.
        if (req.path == "provided-empty") {
          return shell::HttpResponse{.status = 200, .provider = [](std::uint64_t) { return std::optional<Bytes>(); }};
        }
        boundaries.push_back(counter.next());
        shell::HttpResponse res{.status = 206,
                                .headers = {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 10-13/100"}},
                                .body = {'w', 'x', 'y', 'z'}};
        // The status turns into 500 if the Range header did not reach the handler, so the 206 seen
        // by the client also proves that it was passed on, whatever the case of its name.
        if (req.header("range") != "bytes=10-13") res.status = 500;
        return res;
      });
  auto bad = client->Get("/__ovd/stream/bad");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(bad->body, "abc");
  // Bytes 10 to 13 are four bytes, and the handler returns exactly those. Were the range applied
  // again to this four-byte body, offset 10 would lie past its end. Two rounds show that the
  // boundary counter carries on from one request to the next, giving 1 and then 2.
  for (int i = 0; i < 2; ++i) {
    auto ranged = client->Get("/__ovd/stream/F1", {{"Range", "bytes=10-13"}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 206);
    EXPECT_EQ(ranged->get_header_value("Content-Range"), "bytes 10-13/100");
    EXPECT_EQ(ranged->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(ranged->body, "wxyz");  // not cut a second time
  }
  EXPECT_EQ(boundaries, (std::vector<std::int32_t>{1, 2}));
  for (const char* path : {"/__ovd/stream/empty", "/__ovd/stream/provided-empty"}) {
    SCOPED_TRACE(path);
    auto empty = client->Get(path);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
    EXPECT_TRUE(empty->body.empty());
  }
}

// Reads an events stream on a thread of its own until told to stop.
class EventReader {
 public:
  // The thread is started in the constructor's body, when the client, mutex, text and stop flag
  // already exist. Each piece received is appended under the lock, and returning false from the
  // callback makes the HTTP client drop the connection.
  explicit EventReader(RunningShell& shell) : client_(shell.client()) {
    thread_ = std::thread([this] {
      client_->Get("/__ovd/events", [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        return !stop_.load();
      });
    });
  }
  // The flag is looked at only when data arrives, so the join depends on the server sending
  // something soon; the short keep-alive interval of the test below provides that. The reader must
  // also go before its shell, which holds when it is declared after it.
  ~EventReader() {
    stop_ = true;
    thread_.join();
  }
  // Waits until the text holds `needle`.
  bool wait_for(const std::string& needle) {
    // Polls up to 400 times with pauses of 10 ms, so it gives up after about four seconds. The
    // search covers all text received so far, so a needle that came earlier is found at once.
    for (int i = 0; i < 400; ++i) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string text() {
    // Returns a copy made under the lock, so callers can search it while the reading thread goes
    // on appending.
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::unique_ptr<httplib::Client> client_;
  std::mutex mutex_;
  std::string text_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST(Bridge, EventsReachOpenStreamsAsJsonDataWhileListened) {
  RunningShell shell(shell::BridgeOptions{.keep_alive_comment = std::chrono::milliseconds(50)});
  auto& events = shell.app().events();
  EventReader reader(shell);
  // Nothing may be emitted before the stream is open, or an event that is absent later would prove
  // nothing. Lines that begin with a colon are comments in an event stream and are not delivered
  // as events.
  ASSERT_TRUE(reader.wait_for(": open\n\n"));
  ASSERT_TRUE(reader.wait_for(": keep-alive\n\n"));

  events.emit("uploading_progress", R"({"total":0})");  // nobody listens yet: nothing is sent
  auto listened = shell.ipc(R"({"cmd":"event.listen","args":{"event":"uploading_progress"}})");
  ASSERT_TRUE(listened);
  ASSERT_EQ(listened->status, 200);
  const auto id = json::parse(listened->body);
  ASSERT_TRUE(id.is_number_unsigned());

  // The payload is parsed and written out again: the blanks disappear while the order of the keys
  // stays. The \n inside the raw string is a backslash and an n, and it must remain escaped, since
  // a real line break would split the data line.
  EXPECT_TRUE(events.emit("uploading_progress", R"({ "total" : 1, "records" : ["<script>\n"] })"));
  EXPECT_FALSE(events.emit("uploading_progress", "alert(1)"));  // not JSON: refused, nothing sent
  ASSERT_TRUE(reader.wait_for("\n\n"));
  const std::string expected =
      R"(data: {"event":"uploading_progress","payload":{"total":1,"records":["<script>\n"]}})"
      "\n\n";
  ASSERT_TRUE(reader.wait_for(expected));

  auto unlisten = shell.ipc(json{{"cmd", "event.unlisten"}, {"args", {{"event", "uploading_progress"}, {"id", id}}}}.dump());
  ASSERT_TRUE(unlisten);
  EXPECT_EQ(unlisten->body, "null");
  events.emit("uploading_progress", R"({"total":2})");
  // Waits three keep-alive periods of 50 ms, so that an event wrongly sent after the unlisten
  // would have had time to show up in the text.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const std::string text = reader.text();
  EXPECT_EQ(text.find(R"("total":0)"), std::string::npos);
  EXPECT_EQ(text.find(R"("total":2)"), std::string::npos);
  EXPECT_EQ(text.find("alert"), std::string::npos);
}

// Opens a raw connection that sends part of a request and then stalls.
int stalled_connection(int port, const std::string& partial) {
  // The caller owns the returned descriptor and has to close it. After a failed connect nothing is
  // sent and the negative value is passed on for the caller to check.
  const int fd = testing::connect_loopback(port);
  if (fd >= 0) testing::send_all(fd, partial);
  return fd;
}

TEST(Bridge, StalledClientsDoNotHoldUpOthers) {
  RunningShell shell(shell::BridgeOptions{.threads = 16, .io_timeout = std::chrono::seconds(2)});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(shell.port()) + "\r\n";
  std::vector<int> stalled;
  // Even rounds leave out the blank line that ends a head. Odd rounds announce 15,000,000 bytes,
  // which is less than 16 MiB (16,777,216), so the size is no ground for refusal and the bridge is
  // left waiting for the rest.
  for (int i = 0; i < 12; ++i) {
    // Half send headers only, half promise a large body and stop after one byte.
    const std::string partial =
        i % 2 == 0 ? "GET /index.html HTTP/1.1\r\n" + host
                   : "POST /__ovd/ipc HTTP/1.1\r\n" + host + "X-Orvel-Token: " + shell.token() +
                         "\r\nContent-Length: 15000000\r\n\r\n{";
    stalled.push_back(stalled_connection(shell.port(), partial));
    ASSERT_GE(stalled.back(), 0);
  }
  // These calls run one after another while the twelve stalled connections are still open, so a
  // single call that waited for them would show up as a missing answer.
  for (int i = 0; i < 20; ++i) {
    auto r = shell.ipc(NEED_PASSWORD_CALL);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, LOCKED_ENVELOPE);
  }
  for (int fd : stalled) ::close(fd);
}

TEST(Bridge, AClosedEventsClientIsNoticedLongBeforeTheNextKeepAlive) {
  RunningShell shell;  // keep-alive comments every 15 s
  auto& events = shell.app().events();
  // Despite the helper's name this request is complete. The client then merely stays silent, as a
  // page that listens for events does.
  const std::string request = "GET /__ovd/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell.port()) +
                              "\r\nX-Orvel-Token: " + shell.token() + "\r\n\r\n";
  const int fd = stalled_connection(shell.port(), request);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 300 && events.open_streams() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Exactly one stream has to be open at this point; otherwise the later wait for zero would
  // succeed without the closing ever having been noticed.
  ASSERT_EQ(events.open_streams(), 1u);
  ::close(fd);
  // The limit is 300 rounds of 10 ms, about three seconds and well below the 15 s between
  // keep-alive comments. Success therefore cannot come from a failed keep-alive write.
  for (int i = 0; i < 300 && events.open_streams() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(events.open_streams(), 0u);  // within 3 s
}

TEST(Bridge, TagReachableRoutesRefuseRequestsFromOtherSites) {
  RunningShell shell;
  write_file(std::filesystem::path(shell.folders().cache_dir) / "a.txt", "cached");
  // A handler that answers at once: the test is about admission, not about the files behind the route.
  shell.app().stream().set_handler([](StreamBoundaryCounter&, const shell::HttpRequest&)
                                       -> Expected<shell::HttpResponse, std::string> {
    return shell::HttpResponse{.status = 200, .headers = {}, .body = Bytes{0x6f, 0x6b}};
  });
  auto client = shell.client();
  client->set_read_timeout(2, 0);
  // An absent site means that the header is not sent at all. A status of 0 stands for any answer
  // but 403, because these cases ask whether the request was let in and not what the route made of
  // it.
  struct Case {
    std::optional<std::string> site;
    int status;
  };
  for (const std::string& path : {"/__ovd/asset/" + encode_component((std::filesystem::path(shell.folders().cache_dir) / "a.txt").string()),
                                 std::string("/__ovd/stream/F1")}) {
    // "same-site" is refused along with "cross-site" because browsers ignore the port when they
    // compare sites, so a page served from another port of the same host counts as same-site. The
    // client sends the token throughout, which shows that the metadata overrides a valid
    // credential.
    for (const auto& c : {Case{"cross-site", 403}, Case{"same-site", 403}, Case{"same-origin", 0},
                          Case{"none", 0}, Case{std::nullopt, 0}}) {
      SCOPED_TRACE(path + " " + c.site.value_or("(none)"));
      httplib::Headers headers;
      if (c.site) headers.emplace("Sec-Fetch-Site", *c.site);
      auto r = client->Get(path, headers);
      ASSERT_TRUE(r);
      if (c.status == 403) EXPECT_EQ(r->status, 403);
      else EXPECT_NE(r->status, 403);
    }
  }
  // A plain Get works on the events route here because a refusal ends at once, whereas an admitted
  // stream would stay open.
  auto events = client->Get("/__ovd/events", {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
}

TEST(Bridge, EveryAnswerForbidsFramingAndFramedNavigationsAreRefused) {
  RunningShell shell;
  auto client = shell.client();
  auto tokenless = shell.client(false);
  struct Case {
    const char* what;
    httplib::Result result;
    int status;
  };
  // The requests are made while this list is being built, before the first round of the loop. The
  // loop takes each case by reference because an httplib result owns its response and cannot be
  // copied.
  for (const auto& c : {
           Case{"command", client->Post("/__ovd/ipc", NEED_PASSWORD_CALL, "application/json"), 200},
           Case{"rejection", client->Post("/__ovd/ipc", R"({"cmd":"nope"})", "application/json"), 400},
           Case{"refusal", tokenless->Post("/__ovd/ipc", NEED_PASSWORD_CALL, "application/json"), 403},
           Case{"unknown route", client->Get("/__ovd/nothing"), 404},
           Case{"entry page", client->Get("/"), 200},
           Case{"asset outside", client->Get("/__ovd/asset/%2Fetc%2Fpasswd"), 403},
           Case{"stream without handler answer", client->Get("/__ovd/stream/%00"), 400},
       }) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.result->status, c.status);
    EXPECT_EQ(c.result->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(c.result->get_header_value("Content-Security-Policy"), SECURITY_POLICY);
  }
  // The events stream is open-ended: its head is read alone.
  const int fd = testing::connect_loopback(shell.port());
  ASSERT_GE(fd, 0);
  testing::send_all(fd, "GET /__ovd/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell.port()) +
                            "\r\nX-Orvel-Token: " + shell.token() + "\r\n\r\n");
  const std::string head = testing::read_until(fd, "\r\n\r\n", std::chrono::seconds(10)).text;
  ::close(fd);
  // Including the line break on both sides makes the search match a whole header line and not a
  // part of a longer one.
  EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Security-Policy: " + SECURITY_POLICY + "\r\n"), std::string::npos) << head;

  // The token and the address are the same in each round, so the fetch destination alone separates
  // a framed navigation from a top-level one.
  for (const auto& [dest, status] : {std::pair{"iframe", 403}, {"frame", 403}, {"document", 200}}) {
    SCOPED_TRACE(dest);
    auto r = client->Get("/", {{"Sec-Fetch-Dest", dest}, {"Sec-Fetch-Mode", "navigate"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
  }
}

TEST(Bridge, LargeAssetsArriveWhole) {
  RunningShell shell;
  std::string content(20u << 20, '\0');
  // The pattern repeats every 251 bytes, a prime, so a lost or repeated block whose size is a
  // power of two shifts everything after it. Losing 65,536 bytes, for example, moves the pattern
  // by 25 places, which the comparison then detects.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto path = std::filesystem::path(shell.folders().cache_dir) / "big.bin";
  write_file(path, content);
  auto r = shell.client()->Get("/__ovd/asset/" + encode_component(path.string()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), content.size());
  // Compared as a plain truth value so that a mismatch does not print two strings of 20 MiB; the
  // size check above gives the first hint instead.
  EXPECT_TRUE(r->body == content);
}

}  // namespace
}  // namespace orvel_depot_lib
