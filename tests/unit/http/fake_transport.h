// A network layer for tests: records each request it is given and plays
// scripted responses, head and body pieces, or a failure before or after them.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "http/http_transport.h"

struct ScriptedResponse {
  long status = 200;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> bodyPieces;
  std::optional<std::string> failureBeforeHead;
  std::optional<std::string> failureAfterBody;
};

struct RecordedRequest {
  std::string method;
  std::string url;
  std::string proxy;
  std::string proxyPeer;
  std::string peer;
  std::vector<std::string> headers;
  std::optional<std::string> body;  // what the body delivered, for a PUT
};

class FakeTransport final : public HttpTransport {
 public:
  std::deque<ScriptedResponse> responses;
  std::vector<RecordedRequest> requests;

  Status perform(const HttpRequest& request, ResponseSink& receiver) override {
    RecordedRequest& recorded = requests.emplace_back();
    recorded.method = request.method;
    recorded.url = request.url;
    recorded.proxy = request.proxy;
    recorded.peer = request.peer;
    recorded.proxyPeer = request.proxyPeer;
    recorded.headers.assign(request.headers.begin(), request.headers.end());
    if (request.body != nullptr) {
      auto body = readBody(*request.body, 0);
      if (!body) return body.error();
      // A real transport rewinds the body to re-send it: the second half read
      // again after the whole must be the same bytes.
      const std::uint64_t middle = request.body->length() / 2;
      auto again = readBody(*request.body, middle);
      if (!again) return again.error();
      if (*again != body->substr(middle)) return Error{"the body changed when read again"};
      recorded.body = *body;
    }
    if (responses.empty()) return Error{"no scripted response"};
    const ScriptedResponse response = responses.front();
    responses.pop_front();
    if (response.failureBeforeHead) return Error{*response.failureBeforeHead};
    ResponseHead head;
    head.status = response.status;
    head.fields = response.fields;
    if (Status status = receiver.head(head); !status) return status;
    std::uint64_t received = 0;
    for (const std::string& piece : response.bodyPieces) {
      received += piece.size();
      if (request.observer != nullptr) request.observer->progress(0, 0, received, 0);
      if (Status status = receiver.write(piece); !status) return status;
    }
    if (response.failureAfterBody) return Error{*response.failureAfterBody};
    return success();
  }

 private:
  static Result<std::string> readBody(RequestBody& body, std::uint64_t from) {
    std::string bytes;
    char buffer[7];  // small, so the body is read in many pieces
    while (from + bytes.size() < body.length()) {
      auto got = body.read(from + bytes.size(), buffer);
      if (!got) return got.error();
      if (*got == 0) return Error{"the body ended before its length"};
      bytes.append(buffer, *got);
    }
    return bytes;
  }
};
