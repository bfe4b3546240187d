// What libcurl's results become: those that no server of `AFHTTPSessionManagerFaultTests.cpp` brings about.
#include <curl/curl.h>
#include <gmock/gmock.h>

#include "http/HTTPFailure.h"
#include "support/ErrorMatchers.h"

namespace zembra {
namespace {

using testing::HasSubstr;
using testing::Not;
using enum HTTPPhase;

constexpr int kTooLarge = 100;  // CURLE_TOO_LARGE, which older headers of libcurl lack
constexpr int kUntrusted = CURLE_PEER_FAILED_VERIFICATION;

/// An error, a part of its text, and the failures that have both.
const struct {
    NSURLErrorCode code;
    const char* text;
    std::vector<HTTPFailure> failures;
} kRows[] = {
    {NSURLErrorUnknown, "failed", {{CURLE_FAILED_INIT}, {CURLE_BAD_FUNCTION_ARGUMENT}}},
    {NSURLErrorUnknown,
     "emory",
     {{CURLE_OUT_OF_MEMORY}, {CURLE_WRITE_ERROR, HTTPFault::outOfMemory, receiving}}},
    {NSURLErrorBadURL, "URL", {{CURLE_URL_MALFORMAT}, {CURLE_LOGIN_DENIED}}},
    {NSURLErrorCannotConnectToHost, "api.example.", {{CURLE_COULDNT_CONNECT}}},
    {NSURLErrorCannotConnectToHost, "The proxy", {{CURLE_PROXY}}},
    {NSURLErrorCannotConnectToHost, "502", {{.result = CURLE_COULDNT_CONNECT, .proxyStatus = 502}}},
    {NSURLErrorTimedOut,
     "while connecting",
     {{.result = CURLE_OPERATION_TIMEDOUT, .phase = connecting, .proxyStatus = 407}}},
    {NSURLErrorNetworkConnectionLost,
     "lost",
     {{CURLE_PARTIAL_FILE},
      {CURLE_GOT_NOTHING},
      {CURLE_SEND_ERROR},
      {CURLE_SEND_FAIL_REWIND},
      {.result = CURLE_RECV_ERROR, .proxyStatus = 200},
      {CURLE_ABORTED_BY_CALLBACK, HTTPFault::sentTwice}}},
    {NSURLErrorNetworkConnectionLost,
     "reset by peer",
     {{.result = CURLE_RECV_ERROR, .detail = "reset by peer"}}},
    {NSURLErrorBadServerResponse,
     "not valid HTTP",
     {{CURLE_WEIRD_SERVER_REPLY},
      {CURLE_HTTP2},
      {.result = CURLE_BAD_FUNCTION_ARGUMENT, .phase = receiving},
      {.result = CURLE_RECV_ERROR, .detail = "invalid chunk size: 'ff'"},
      {.result = CURLE_BAD_CONTENT_ENCODING, .detail = "Unsolicited Transfer-Encoding (gzip) found"}}},
    {NSURLErrorDataLengthExceedsMaximum,
     "too large",
     {{CURLE_FILESIZE_EXCEEDED}, {kTooLarge}, {.result = CURLE_OUT_OF_MEMORY, .phase = receiving}}},
    {NSURLErrorCannotDecodeContentData, "compressed", {{CURLE_WRITE_ERROR}, {CURLE_BAD_CONTENT_ENCODING}}},
    {NSURLErrorClientCertificateRejected,
     "client certificate",
     {{CURLE_SSL_CERTPROBLEM}, {CURLE_SSL_CLIENTCERT}}},
    {NSURLErrorSecureConnectionFailed,
     "No secure connection",
     {{CURLE_SSL_CONNECT_ERROR}, {CURLE_SSL_CIPHER}, {CURLE_USE_SSL_FAILED}}},
    {NSURLErrorSecureConnectionFailed, "/certs", {{CURLE_SSL_CACERT_BADFILE}}},
    {NSURLErrorServerCertificateUntrusted,
     "too weak",
     {{.result = kUntrusted, .detail = "too weak", .verifyResult = 66}}},
    {NSURLErrorServerCertificateHasUnknownRoot,
     "/certs",
     {{.result = kUntrusted, .verifyResult = 19},
      {.result = kUntrusted, .verifyResult = 20},
      {.result = kUntrusted, .verifyResult = 21},
      {.result = CURLE_SSL_ISSUER_ERROR, .verifyResult = 20}}},
};

TEST(HTTPFailureTest, EveryResultHasItsError) {
    for (const auto& [code, text, failures] : kRows) {
        for (HTTPFailure failure : failures) {
            failure.host = "api.example";
            failure.trustOrigin = "/certs";
            const NSErrorPtr error = errorOf(failure);
            EXPECT_THAT(error, test::IsError(NSURLErrorDomain, code)) << failure.result << ' ' << *error;
            EXPECT_THAT(error->localizedDescription(), HasSubstr(text)) << failure.result;
        }
    }
}

TEST(HTTPFailureTest, NoTextOfLibcurlsThatMayHoldAProxysPasswordIsPassedOn) {
    for (const int result :
         {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_PROXY, CURLE_PROXY, CURLE_URL_MALFORMAT,
          CURLE_FAILED_INIT, CURLE_UNSUPPORTED_PROTOCOL, CURLE_BAD_FUNCTION_ARGUMENT})
        EXPECT_THAT(errorOf({.result = result, .detail = "foo://user:secret@proxy"})->localizedDescription(),
                    Not(HasSubstr("secret")))
            << result;
}

}  // namespace
}  // namespace zembra
