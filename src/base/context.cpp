/*
 * A context ends at most once, in Finish, which records the reason, wakes the waiters and runs the
 * registered callbacks. A child registers such a callback with its parent, so an ending travels
 * down the tree, and a deadline adds a thread that calls the same Finish. mu_ guards the reason
 * and the callback list.
 */
#include "base/context.h"

#include <thread>

namespace vuzel {

std::shared_ptr<Context> Context::Background() {
  static std::shared_ptr<Context> background(new Context());
  return background;
}

Context::~Context() {
  // Without this a long-lived parent, such as the background context, would collect the callbacks
  // of children long gone.
  if (auto parent = parent_.lock()) parent->RemoveCallback(parent_callback_);
}

void Context::Attach(const std::shared_ptr<Context>& parent) {
  if (!parent) return;
  parent_ = parent;
  std::weak_ptr<Context> weak = weak_from_this();
  // The weak pointer keeps the parent from holding its children alive. The raw parent pointer is
  // good because the parent itself runs the callback; if it has already ended, OnDone does so
  // right here.
  parent_callback_ = parent->OnDone([weak, parent_ptr = parent.get()] {
    if (auto self = weak.lock()) self->Finish(parent_ptr->reason());
  });
}

std::shared_ptr<Context> Context::WithCancel(const std::shared_ptr<Context>& parent) {
  std::shared_ptr<Context> ctx(new Context());
  ctx->Attach(parent);
  return ctx;
}

std::shared_ptr<Context> Context::WithDeadline(const std::shared_ptr<Context>& parent,
                                               Clock::time_point deadline) {
  std::shared_ptr<Context> ctx(new Context());
  // A child never outlasts its parent's deadline: with 5 s left on the parent, a request for 10 s
  // gets 5 s.
  if (parent && parent->deadline_ && *parent->deadline_ < deadline) deadline = *parent->deadline_;
  ctx->deadline_ = deadline;
  ctx->Attach(parent);
  StartTimer(ctx);
  return ctx;
}

void Context::StartTimer(const std::shared_ptr<Context>& ctx) {
  // One short-lived thread per deadline: it sleeps on the context's own condition variable, so it
  // ends as soon as the context finishes for any reason.
  std::thread([weak = std::weak_ptr<Context>(ctx), deadline = *ctx->deadline_] {
    // From here the thread owns a reference, so the context lives until it is finished or its
    // deadline passes.
    auto self = weak.lock();
    if (!self) return;
    std::unique_lock lock(self->mu_);
    if (self->cv_.wait_until(lock, deadline, [&] { return self->reason_ != Reason::kNone; })) {
      return;
    }
    // Finish locks mu_ itself, and a std::mutex cannot be locked twice by one thread.
    lock.unlock();
    self->Finish(Reason::kDeadlineExceeded);
  }).detach();
}

void Context::Finish(Reason reason) {
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(mu_);
    // The first reason wins; a deadline passing after a cancel changes nothing.
    if (reason_ != Reason::kNone) return;
    reason_ = reason == Reason::kNone ? Reason::kCanceled : reason;
    callbacks.swap(callbacks_);
  }
  cv_.notify_all();
  // Called without the lock, because a callback may come back to this context, as a child's does
  // with reason().
  for (auto& [id, fn] : callbacks) fn();
}

bool Context::Done() const {
  std::lock_guard lock(mu_);
  return reason_ != Reason::kNone;
}

Context::Reason Context::reason() const {
  std::lock_guard lock(mu_);
  return reason_;
}

std::string Context::Err() const {
  switch (reason()) {
    case Reason::kNone: return "";
    case Reason::kCanceled: return "context canceled";
    case Reason::kDeadlineExceeded: return "context deadline exceeded";
  }
  return "";
}

bool Context::WaitFor(Clock::duration timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return reason_ != Reason::kNone; });
}

void Context::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return reason_ != Reason::kNone; });
}

uint64_t Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (reason_ == Reason::kNone) {
      uint64_t id = next_id_++;
      callbacks_.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  // Real ids start at 1, so passing 0 to RemoveCallback matches nothing.
  return 0;
}

void Context::RemoveCallback(uint64_t id) {
  std::lock_guard lock(mu_);
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
    if (it->first == id) {
      callbacks_.erase(it);
      return;
    }
  }
}

}  // namespace vuzel
