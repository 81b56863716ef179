// The chat models an OpenAI-compatible endpoint offers, for the model picker of the settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vuzel::ai {

// Where the listing goes and with which key, from the request's type, base URL and key.
struct ModelEndpoint {
  std::string BaseURL;
  std::string APIKey;
  bool DeepSeek = false;
  // Empty when the endpoint may be asked; otherwise why not ("OpenAI API Key is not set").
  std::string MissingKey;
};

ModelEndpoint ResolveModelEndpoint(std::string_view type, std::string_view baseURL,
                                   std::string_view apiKey);

// Either the selected models (status 200) or a failure with its status and message.
struct ModelListAnswer {
  int Status = 200;
  std::string Error;
  std::vector<std::string> Models;
};

// The listing's answer with the given status read into models; `statusLine` is "404 Not Found".
ModelListAnswer ParseModelList(int status, std::string_view statusLine, std::string_view body);
// Asks the endpoint (30 seconds at most, whatever happens to the browser's request).
ModelListAnswer FetchModels(const ModelEndpoint& ep);

}  // namespace vuzel::ai
