// A small HTTP server on 127.0.0.1 for tests of the program's HTTP client: each path answers with
// a fixed status and body, optionally after holding the answer back until released.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/http_server.h"
#include "http/request.h"
#include "http/response.h"

namespace vuzel {

class TestHttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    // The body is sent in two halves with this pause between them (0: all at once).
    std::chrono::milliseconds pause{0};
    // The answer waits until Release() (or the server stops).
    bool hold = false;
    std::string location;  // a Location header, for redirects
    bool echo = false;     // the body is the request's method, a space and the request's body
  };

  TestHttpServer() {
    http::ServerOptions options{.address = "127.0.0.1:0"};
    server_ = std::make_unique<http::HttpServer>(
        options, [this](http::ResponseWriter& w, http::Request& r) { Serve(w, r); });
    Status s = server_->Listen();
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~TestHttpServer() {
    Release();
    (void)server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    thread_.join();
  }

  void Set(const std::string& path, Answer answer) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(answer);
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  std::string url(const std::string& path) const { return base() + path; }

 private:
  void Serve(http::ResponseWriter& w, http::Request& r) {
    Answer answer{.status = 404, .body = "404 page not found\n"};
    {
      std::unique_lock lock(mu_);
      ++hits_[r.path];
      if (auto it = answers_.find(r.path); it != answers_.end()) answer = it->second;
      if (answer.hold) cv_.wait(lock, [this] { return released_; });
    }
    if (answer.echo) {
      auto body = r.ReadAllBody(1 << 20);
      answer.body = r.method + " " + (body.ok() ? *body : std::string());
    }
    if (!answer.location.empty()) w.Header().Set("Location", answer.location);
    w.Header().Set("Content-Type", "application/octet-stream");
    w.WriteHeader(answer.status);
    if (answer.pause.count() == 0) {
      (void)w.Write(answer.body);
      return;
    }
    const size_t half = answer.body.size() / 2;
    (void)w.Write(answer.body.substr(0, half));
    (void)w.Flush();
    std::this_thread::sleep_for(answer.pause);
    (void)w.Write(answer.body.substr(half));
  }

  std::unique_ptr<http::HttpServer> server_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

}  // namespace vuzel
