#include "exchange.h"

Result<ExchangeAnswer> sendSignedRequest(const SignedRequest&, ResponseSink&) {
  return Error{"not implemented"};
}
