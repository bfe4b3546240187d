// What those of libcurl's results become that no server of the tests provokes, or not with every libcurl.

#include <vector>

#include <curl/curl.h>
#include <gmock/gmock.h>

#include "http/HTTPFailure.h"
#include "support/ErrorMatchers.h"

namespace zembra {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr int kTooLarge = 100;  // CURLE_TOO_LARGE, which older headers of libcurl lack

/// A result, and what else is known of the failure.
struct Case {
    int result;
    HTTPFailure failure = {};
};

/// An error, a part of its text, and what becomes that error.
const struct Row {
    NSURLErrorCode code;
    const char* text;
    std::vector<Case> cases;
} kRows[] = {
    {NSURLErrorBadURL, "URL is not valid", {{CURLE_URL_MALFORMAT}, {CURLE_LOGIN_DENIED}}},
    {NSURLErrorCannotConnectToHost, "api.example.", {{CURLE_COULDNT_CONNECT}}},
    {NSURLErrorBadServerResponse,
     "not valid HTTP",
     {{CURLE_UNSUPPORTED_PROTOCOL},
      {CURLE_WEIRD_SERVER_REPLY},
      {CURLE_HTTP2},
      {CURLE_RECV_ERROR, {.detail = "invalid chunk size: 'ff'"}},
      {CURLE_BAD_FUNCTION_ARGUMENT, {.phase = HTTPPhase::receiving}},
      {CURLE_BAD_CONTENT_ENCODING, {.detail = "Unsolicited Transfer-Encoding (gzip) found"}},
      {CURLE_WRITE_ERROR, {.fault = HTTPFault::answerNotHTTP}}}},
    {NSURLErrorNetworkConnectionLost,
     "lost",
     {{CURLE_PARTIAL_FILE},
      {CURLE_GOT_NOTHING},
      {CURLE_SEND_ERROR},
      {CURLE_SEND_FAIL_REWIND},
      {CURLE_RECV_ERROR, {.proxyStatus = 200}},
      {CURLE_OK, {.fault = HTTPFault::headerCut}}}},
    {NSURLErrorNetworkConnectionLost, "reset by peer", {{CURLE_RECV_ERROR, {.detail = "reset by peer"}}}},
    {NSURLErrorCannotDecodeContentData, "compressed", {{CURLE_WRITE_ERROR}, {CURLE_BAD_CONTENT_ENCODING}}},
    {NSURLErrorDataLengthExceedsMaximum,
     "too large",
     {{CURLE_FILESIZE_EXCEEDED},
      {kTooLarge},
      {CURLE_OUT_OF_MEMORY, {.phase = HTTPPhase::receiving}},
      {CURLE_WRITE_ERROR, {.fault = HTTPFault::answerTooLarge}}}},
    {NSURLErrorSecureConnectionFailed,
     "secure connection to api.example",
     {{CURLE_SSL_CONNECT_ERROR}, {CURLE_SSL_CIPHER}, {CURLE_USE_SSL_FAILED}}},
    {NSURLErrorSecureConnectionFailed, "/certs", {{CURLE_SSL_CACERT_BADFILE}}},
    {NSURLErrorClientCertificateRejected,
     "client certificate",
     {{CURLE_SSL_CERTPROBLEM}, {CURLE_SSL_CLIENTCERT}}},
    {NSURLErrorServerCertificateUntrusted, "another host", {{CURLE_PEER_FAILED_VERIFICATION}}},
    {NSURLErrorServerCertificateHasUnknownRoot,
     "/certs",
     {{CURLE_PEER_FAILED_VERIFICATION, {.verifyResult = 19}},
      {CURLE_PEER_FAILED_VERIFICATION, {.verifyResult = 21}},
      {CURLE_SSL_ISSUER_ERROR, {.verifyResult = 20}}}},
    {NSURLErrorServerCertificateUntrusted,
     "key too weak",
     {{CURLE_PEER_FAILED_VERIFICATION, {.detail = "key too weak", .verifyResult = 66}}}},
    // A proxy's refusal has several results.
    {NSURLErrorCannotConnectToHost, "The proxy", {{CURLE_PROXY}}},
    {NSURLErrorCannotConnectToHost, "502", {{CURLE_COULDNT_CONNECT, {.proxyStatus = 502}}}},
    {NSURLErrorTimedOut, "timed out", {{CURLE_OPERATION_TIMEDOUT, {.proxyStatus = 502}}}},
    {NSURLErrorUnknown, "emory", {{CURLE_OUT_OF_MEMORY}}},
    {NSURLErrorUnknown, "out of memory", {{CURLE_WRITE_ERROR, {.fault = HTTPFault::outOfMemory}}}},
    {NSURLErrorUnknown, "failed", {{CURLE_FAILED_INIT}, {CURLE_BAD_FUNCTION_ARGUMENT}}},
};

TEST(HTTPFailureTest, EveryResultHasItsError) {
    for (const auto& [code, text, cases] : kRows) {
        for (auto [result, failure] : cases) {
            failure.result = result;
            failure.host = "api.example";
            failure.trustOrigin = "/certs";
            const NSErrorPtr error = errorOf(failure);
            EXPECT_THAT(error, test::IsError(NSURLErrorDomain, code)) << result << ' ' << *error;
            EXPECT_THAT(error->localizedDescription(), HasSubstr(text)) << result;
        }
    }
}

TEST(HTTPFailureTest, NoTextOfLibcurlsThatMayHoldAProxysPasswordIsPassedOn) {
    const std::string detail = "Unsupported proxy scheme for 'foo://user:secret@proxy.example'";
    for (const int result :
         {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_PROXY, CURLE_PROXY, CURLE_URL_MALFORMAT,
          CURLE_FAILED_INIT, CURLE_UNSUPPORTED_PROTOCOL, CURLE_BAD_FUNCTION_ARGUMENT})
        EXPECT_THAT(errorOf({.result = result, .detail = detail})->localizedDescription(),
                    Not(HasSubstr("secret")))
            << result;
}

}  // namespace
}  // namespace zembra
