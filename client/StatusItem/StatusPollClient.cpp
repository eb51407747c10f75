/*
 * Runs each exchange with the daemon on a worker thread's run loop and brings the answer back to
 * the owner's thread through post_to_owner_. The constructor starts the worker and waits until its
 * loop exists. RequestStatus and SendItemCreated post their Sends to that loop, and in_flight_
 * keeps one status request at a time. Close drops the open token, so an answer that arrives
 * afterwards is thrown away on the owner's thread.
 */
#include "client/StatusItem/StatusPollClient.h"

#include <future>
#include <utility>

namespace statusitem {

StatusPollClient::StatusPollClient(StatusPollOptions options, PostToOwner post_to_owner)
    : options_(std::move(options)),
      post_to_owner_(std::move(post_to_owner)),
      open_(std::make_shared<OpenToken>()),
      port_client_(options_.port_name) {
  std::promise<platform::RunLoop*> started;
  std::future<platform::RunLoop*> loop = started.get_future();
  worker_ = std::thread([&started] {
    platform::RunLoop* own = platform::RunLoop::Current();
    started.set_value(own);
    own->Run();
  });
  // Blocks until the worker has set the promise, so worker_loop_ is set before any Post or Stop
  // uses it.
  worker_loop_ = loop.get();
}

StatusPollClient::~StatusPollClient() {
  // Close comes first so that queued answers are dropped; join then waits for an exchange in
  // progress.
  Close();
  worker_loop_->Stop();
  worker_.join();
}

bool StatusPollClient::RequestStatus(StatusCallback done) {
  // in_flight_ is cleared only in the posted answer, on the owner's thread.
  if (!open_ || in_flight_)
    return false;
  in_flight_ = true;
  std::weak_ptr<OpenToken> open = open_;
  worker_loop_->Post([this, open, done = std::move(done)]() mutable {
    // Blocks the worker, never the owner, for up to the send and receive timeouts.
    platform::LocalPortResult result = port_client_.Send(
        kStatusRequestMessage, {}, options_.send_timeout_ms, options_.receive_timeout_ms);
    post_to_owner_([this, open, done = std::move(done), result = std::move(result)] {
      // Still open means |this| is alive: Close runs on this thread before
      // the destructor.
      if (open.expired())
        return;
      in_flight_ = false;
      done(result);
    });
  });
  return true;
}

void StatusPollClient::SendItemCreated() {
  if (!open_)
    return;
  worker_loop_->Post([this] {
    // The daemon's answer is "none"; a failure only means it shows no notice.
    port_client_.Send(kItemCreatedMessage, {}, options_.send_timeout_ms,
                      options_.receive_timeout_ms);
  });
}

void StatusPollClient::Close() {
  open_.reset();
}

}  // namespace statusitem
