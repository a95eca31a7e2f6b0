/*
 * Checks how emitted events reach an open stream: a message is queued only while its event name
 * has a listener, and it comes out as one server-sent "data:" record. The tests open the stream
 * before emitting and read it with a zero wait, so what they see is what was already queued.
 */
#include "platform/shell/event_hub.h"

#include <gtest/gtest.h>

namespace orvel_depot_lib::shell {
namespace {

using std::chrono::milliseconds;

TEST(EventHub, ListenersDecideWhetherAnEmissionIsSent) {
  EventHub hub;
  auto stream = hub.open_stream();
  hub.emit("downloading_progress", "1");
  EXPECT_EQ(stream->next(milliseconds(0)), std::optional<std::string>(""));
  const auto a = hub.listen("downloading_progress");
  const auto b = hub.listen("downloading_progress");
  EXPECT_NE(a, b);
  // The payload is re-serialised: "[1, 2]" goes in and [1,2] comes out.
  hub.emit("downloading_progress", "[1, 2]");
  EXPECT_EQ(stream->next(milliseconds(0)), R"(data: {"event":"downloading_progress","payload":[1,2]})"
                                           "\n\n");
  EXPECT_TRUE(hub.unlisten("downloading_progress", a));
  // An id works once, and only under the name it was registered with.
  EXPECT_FALSE(hub.unlisten("downloading_progress", a));
  EXPECT_FALSE(hub.unlisten("uploading_progress", b));
  EXPECT_TRUE(hub.has_listeners("downloading_progress"));
  EXPECT_TRUE(hub.unlisten("downloading_progress", b));
  EXPECT_FALSE(hub.has_listeners("downloading_progress"));
}

TEST(EventHub, EventNamesStayJsonTextAndPayloadsMustBeJson) {
  EventHub hub;
  auto stream = hub.open_stream();
  const std::string name = "a\"}</script>\n";
  // With a listener in place, the refusals below can only come from the payload.
  hub.listen(name);
  EXPECT_FALSE(hub.emit(name, "{\"a\":"));
  EXPECT_FALSE(hub.emit(name, "1 2"));
  EXPECT_TRUE(hub.emit(name, "null"));
  EXPECT_EQ(stream->next(milliseconds(0)), std::string(R"(data: {"event":"a\"}</script>\n","payload":null})") + "\n\n");
}

TEST(EventHub, SlowStreamsLoseTheirOldestMessagesAndCloseWakesReaders) {
  EventHub hub;
  auto stream = hub.open_stream();
  hub.listen("e");
  // Payloads 0 to MAX_QUEUED + 4 are emitted, so 0 to 4 are dropped and 5 is the oldest left.
  for (std::size_t i = 0; i < EventStream::MAX_QUEUED + 5; ++i) hub.emit("e", std::to_string(i));
  EXPECT_EQ(stream->next(milliseconds(0)), R"(data: {"event":"e","payload":5})"
                                           "\n\n");
  for (std::size_t i = 1; i < EventStream::MAX_QUEUED; ++i) ASSERT_TRUE(stream->next(milliseconds(0)).has_value());
  // The closer starts only once the queue is drained, so a slow machine cannot close the stream before
  // its queued messages are read; the reader below is then waiting (or about to) when the close comes.
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    hub.close_all();
  });
  // An open stream that runs out of time still returns a value, so nullopt shows the close.
  EXPECT_EQ(stream->next(milliseconds(5000)), std::nullopt);
  closer.join();
  EXPECT_EQ(hub.open_streams(), 0u);
  EXPECT_EQ(hub.open_stream()->next(milliseconds(5000)), std::nullopt);  // closed for good
}

}  // namespace
}  // namespace orvel_depot_lib::shell
