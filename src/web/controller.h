// A controller answers the routes of one feature. It owns their rows: pattern, methods, the
// text of the 405 answer, and who may reach the route when a password is set.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "http/mux.h"
#include "web/web_context.h"

namespace vuzel {

inline constexpr http::Methods kAnyMethod{};
inline constexpr http::Methods kGetOnly{http::Methods::kGet};
inline constexpr http::Methods kPostOnly{http::Methods::kPost};
inline constexpr http::Methods kDeleteOnly{http::Methods::kDelete};
inline constexpr http::Methods kGetOrPost{http::Methods::kGet | http::Methods::kPost};
inline constexpr http::Methods kGetOrHead{http::Methods::kGet | http::Methods::kHead};

class Controller {
 public:
  virtual ~Controller() = default;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The rows of this controller's routes; their handlers use the controller, which must outlive
  // the route table.
  virtual std::vector<http::Route> Routes() = 0;

 protected:
  explicit Controller(std::shared_ptr<WebContext> ctx) : ctx_(std::move(ctx)) {}

  // One row of a controller's table, bound to the controller by BindRows.
  template <typename C>
  struct Row {
    const char* pattern;
    http::Methods methods;
    const char* methodError;
    void (C::*handle)(http::ResponseWriter&, http::Request&);
    http::Access access = http::Access::kSession;
  };

  template <typename C>
  static std::vector<http::Route> BindRows(C* self, std::initializer_list<Row<C>> rows) {
    std::vector<http::Route> routes;
    routes.reserve(rows.size());
    for (const Row<C>& row : rows) {
      routes.push_back({row.pattern, row.methods, row.methodError,
                        [self, handle = row.handle](http::ResponseWriter& w, http::Request& r) {
                          (self->*handle)(w, r);
                        },
                        row.access});
    }
    return routes;
  }

  WebContext& ctx() const { return *ctx_; }
  ConfigStore& config() const { return ctx_->config(); }
  std::string GetImagesDirByIndex(int64_t index) const { return ctx_->GetImagesDirByIndex(index); }

  std::shared_ptr<WebContext> ctx_;
};

}  // namespace vuzel
