/*
 * Checks that a call is routed by name to the body added for it, and that a handled call is
 * answered once. The result of invoke_handler says only whether the name was handled; success or
 * failure of the command arrives through the responder. Answers collects those replies in order,
 * and DeferredTasks holds spawned work back so that the moment of the reply can be seen.
 * Dispatchers built without a spawner are expected to have replied by the time invoke_handler
 * returns.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <deque>

namespace orvel_depot_lib {
namespace {

using nlohmann::json;

// Tasks wait here until the test runs them, so "answered before / after invoke_handler returned" shows.
struct DeferredTasks {
  std::deque<Dispatcher::Task> tasks;
  Dispatcher::Spawner spawner() {
    // Captures this, so the object must stay in place and outlive any use of the spawner.
    return [this](Dispatcher::Task t) { tasks.push_back(std::move(t)); };
  }
  void run_all() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      // The task leaves the queue before it runs, so one that spawns another can append safely,
      // and the loop picks that up too.
      tasks.pop_front();
      t();
    }
  }
};

// Every reply is appended, so a call answered twice shows up as a size of 2. The responder points
// back at this object, which must outlive the call.
struct Answers {
  std::vector<CommandReply> replies;
  Responder responder() {
    return [this](CommandReply r) { replies.push_back(std::move(r)); };
  }
};

CommandCall call_of(std::string name, json payload, Answers& answers) {
  return CommandCall{.name = std::move(name), .payload = std::move(payload), .context = {}, .respond = answers.responder()};
}

TEST(Dispatcher, NeedPasswordIsAnsweredBeforeReturningOthersByTheirTask) {
  DeferredTasks deferred;
  Dispatcher dispatcher(deferred.spawner());
  int bodies_run = 0;
  dispatcher.add(NEED_PASSWORD, [&](NoArgs, const CallContext&) -> CommandReply {
    ++bodies_run;
    return std::string("np");
  });
  dispatcher.add(RENAME_FILE, [&](RenameFileArgs a, const CallContext&) -> CommandReply {
    ++bodies_run;
    return a.file_id + "/" + a.name;
  });
  Answers answers;
  // need_password's payload is never looked at.
  ASSERT_TRUE(dispatcher.invoke_handler(call_of("need_password", "raw", answers)));
  ASSERT_EQ(answers.replies.size(), 1u);
  EXPECT_EQ(*answers.replies[0], "np");

  ASSERT_TRUE(dispatcher.invoke_handler(call_of("rename_file", json{{"fileId", "f"}, {"name", "n"}}, answers)));
  EXPECT_EQ(answers.replies.size(), 1u);  // not yet: it runs as its own task
  deferred.run_all();
  ASSERT_EQ(answers.replies.size(), 2u);
  EXPECT_EQ(*answers.replies[1], "f/n");
  EXPECT_EQ(bodies_run, 2);
}

TEST(Dispatcher, UnknownAndNearMissNamesAreNotHandled) {
  Dispatcher dispatcher;
  dispatcher.add(NEED_PASSWORD, [](NoArgs, const CallContext&) -> CommandReply { return std::string("x"); });
  Answers answers;
  // list_dir_by_pid is a real command name but has no body added here, so it is refused like the
  // misspelled ones, and the responder stays unused.
  for (std::string name : {"Need_password", "need_password ", "", "nope", "list_dir_by_pid"}) {
    EXPECT_FALSE(dispatcher.invoke_handler(call_of(name, json::object(), answers))) << name;
  }
  EXPECT_TRUE(answers.replies.empty());
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

TEST(Dispatcher, UndecodableArgumentsAnswerWithoutRunningTheBody) {
  Dispatcher dispatcher;
  bool ran = false;
  dispatcher.add(LIST_DIR_BY_PID, [&](DirPageArgs, const CallContext&) -> CommandReply {
    ran = true;
    return std::string("{}");
  });
  Answers answers;
  // Bad arguments still count as handled, so the result is true and the error travels in the
  // reply.
  ASSERT_TRUE(dispatcher.invoke_handler(
      call_of("list_dir_by_pid", json{{"pid", "0"}, {"orderType", 0}, {"pageNo", 1.0}, {"pageSize", 20}}, answers)));
  ASSERT_EQ(answers.replies.size(), 1u);
  ASSERT_FALSE(answers.replies[0].has_value());
  EXPECT_EQ(answers.replies[0].error().text,
            "invalid argument pageNo of command list_dir_by_pid - expected int32 but got a number with a fraction or "
            "an exponent");
  EXPECT_FALSE(ran);
}

TEST(Dispatcher, AnEscapingExceptionStillAnswersOnce) {
  Dispatcher dispatcher;
  // The exception's what() text, here "boom", becomes the tail of the error reply.
  dispatcher.add(QUERY_STORE, [](NoArgs, const CallContext&) -> CommandReply { throw std::runtime_error("boom"); });
  Answers answers;
  ASSERT_TRUE(dispatcher.invoke_handler(call_of("query_store", nullptr, answers)));
  ASSERT_EQ(answers.replies.size(), 1u);
  ASSERT_FALSE(answers.replies[0].has_value());
  EXPECT_EQ(answers.replies[0].error().text, "command query_store failed - boom");
}

}  // namespace
}  // namespace orvel_depot_lib
