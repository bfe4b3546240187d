// What each of libcurl's results becomes, without any server.
#include <algorithm>
#include <cerrno>

#include <curl/curl.h>
#include <gmock/gmock.h>

#include "http/HTTPFailure.h"
#include "support/ErrorMatchers.h"

namespace zembra {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr int kTooLarge = 100;  // CURLE_TOO_LARGE, which older headers of libcurl lack

struct Row {
    HTTPFailure failure;
    NSURLErrorCode code;
    const char* textHolds;
};

const Row kRows[] = {
    {{.result = CURLE_UNSUPPORTED_PROTOCOL}, NSURLErrorBadServerResponse, "not valid HTTP"},
    {{.result = CURLE_FAILED_INIT}, NSURLErrorUnknown, "failed"},
    {{.result = CURLE_URL_MALFORMAT}, NSURLErrorBadURL, "URL"},
    {{.result = CURLE_COULDNT_RESOLVE_PROXY}, NSURLErrorCannotFindHost, "proxy"},
    {{.result = CURLE_COULDNT_RESOLVE_HOST}, NSURLErrorCannotFindHost, "api.example"},
    {{.result = CURLE_COULDNT_CONNECT}, NSURLErrorCannotConnectToHost, "api.example."},
    {{.result = CURLE_COULDNT_CONNECT, .systemError = ECONNREFUSED},
     NSURLErrorCannotConnectToHost,
     "refused"},
    {{.result = CURLE_WEIRD_SERVER_REPLY}, NSURLErrorBadServerResponse, "not valid HTTP"},
    {{.result = CURLE_HTTP2}, NSURLErrorBadServerResponse, "not valid HTTP"},
    {{.result = CURLE_PARTIAL_FILE}, NSURLErrorNetworkConnectionLost, "lost"},
    {{.result = CURLE_WRITE_ERROR}, NSURLErrorCannotDecodeContentData, "compressed"},
    {{.result = CURLE_OUT_OF_MEMORY}, NSURLErrorUnknown, "emory"},
    {{.result = CURLE_OUT_OF_MEMORY, .phase = HTTPPhase::receiving},
     NSURLErrorDataLengthExceedsMaximum,
     "large"},
    {{.result = CURLE_OPERATION_TIMEDOUT}, NSURLErrorTimedOut, "looking up the host"},
    {{.result = CURLE_OPERATION_TIMEDOUT, .phase = HTTPPhase::connecting}, NSURLErrorTimedOut, "connecting"},
    {{.result = CURLE_OPERATION_TIMEDOUT, .phase = HTTPPhase::securing}, NSURLErrorTimedOut, "secure"},
    {{.result = CURLE_OPERATION_TIMEDOUT, .phase = HTTPPhase::waiting}, NSURLErrorTimedOut, "waiting"},
    {{.result = CURLE_OPERATION_TIMEDOUT, .phase = HTTPPhase::receiving}, NSURLErrorTimedOut, "receiving"},
    {{.result = CURLE_SSL_CONNECT_ERROR}, NSURLErrorSecureConnectionFailed, "secure connection"},
    {{.result = CURLE_BAD_FUNCTION_ARGUMENT}, NSURLErrorUnknown, "failed"},
    {{.result = CURLE_BAD_FUNCTION_ARGUMENT, .phase = HTTPPhase::receiving},
     NSURLErrorBadServerResponse,
     "HTTP"},
    {{.result = CURLE_GOT_NOTHING}, NSURLErrorNetworkConnectionLost, "lost"},
    {{.result = CURLE_SEND_ERROR}, NSURLErrorNetworkConnectionLost, "lost"},
    {{.result = CURLE_RECV_ERROR, .detail = "reset by peer"},
     NSURLErrorNetworkConnectionLost,
     "reset by peer"},
    {{.result = CURLE_RECV_ERROR, .detail = "invalid chunk size: 'ff'"}, NSURLErrorBadServerResponse, "HTTP"},
    {{.result = CURLE_SSL_CERTPROBLEM}, NSURLErrorClientCertificateRejected, "client certificate"},
    {{.result = CURLE_SSL_CIPHER}, NSURLErrorSecureConnectionFailed, "secure connection"},
    {{.result = CURLE_PEER_FAILED_VERIFICATION}, NSURLErrorServerCertificateUntrusted, "another host"},
    {{.result = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 9},
     NSURLErrorServerCertificateNotYetValid,
     "yet"},
    {{.result = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 10},
     NSURLErrorServerCertificateHasBadDate,
     "exp"},
    {{.result = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 18},
     NSURLErrorServerCertificateUntrusted,
     "self"},
    {{.result = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 19},
     NSURLErrorServerCertificateHasUnknownRoot,
     "/certs"},
    {{.result = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 20},
     NSURLErrorServerCertificateHasUnknownRoot,
     "/certs"},
    {{.result = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 21},
     NSURLErrorServerCertificateHasUnknownRoot,
     "/certs"},
    {{.result = CURLE_PEER_FAILED_VERIFICATION, .detail = "key too weak", .verifyResult = 66},
     NSURLErrorServerCertificateUntrusted,
     "key too weak"},
    {{.result = CURLE_BAD_CONTENT_ENCODING}, NSURLErrorCannotDecodeContentData, "compressed"},
    {{.result = CURLE_BAD_CONTENT_ENCODING, .detail = "Unsolicited Transfer-Encoding (gzip) found"},
     NSURLErrorBadServerResponse,
     "not valid HTTP"},
    {{.result = CURLE_FILESIZE_EXCEEDED}, NSURLErrorDataLengthExceedsMaximum, "too large"},
    {{.result = CURLE_USE_SSL_FAILED}, NSURLErrorSecureConnectionFailed, "secure connection"},
    {{.result = CURLE_SEND_FAIL_REWIND}, NSURLErrorNetworkConnectionLost, "lost"},
    {{.result = CURLE_LOGIN_DENIED}, NSURLErrorBadURL, "URL"},
    {{.result = CURLE_SSL_CACERT_BADFILE}, NSURLErrorSecureConnectionFailed, "/certs"},
    {{.result = CURLE_SSL_ISSUER_ERROR, .verifyResult = 20},
     NSURLErrorServerCertificateHasUnknownRoot,
     "/certs"},
    {{.result = CURLE_PROXY}, NSURLErrorCannotConnectToHost, "proxy"},
    {{.result = CURLE_SSL_CLIENTCERT}, NSURLErrorClientCertificateRejected, "client certificate"},
    {{.result = kTooLarge}, NSURLErrorDataLengthExceedsMaximum, "too large"},
    // A proxy's refusal has several results.
    {{.result = CURLE_RECV_ERROR, .proxyStatus = 407},
     NSURLErrorCannotConnectToHost,
     "a name and a password"},
    {{.result = CURLE_COULDNT_CONNECT, .proxyStatus = 502}, NSURLErrorCannotConnectToHost, "502"},
    {{.result = CURLE_RECV_ERROR, .proxyStatus = 200}, NSURLErrorNetworkConnectionLost, "lost"},
    // What the transfer found counts whatever libcurl says.
    {{.result = CURLE_WRITE_ERROR, .fault = HTTPFault::outOfMemory}, NSURLErrorUnknown, "out of memory"},
    {{.result = CURLE_OK, .fault = HTTPFault::headerCut}, NSURLErrorNetworkConnectionLost, "lost"},
    {{.result = CURLE_ABORTED_BY_CALLBACK, .fault = HTTPFault::sentTwice},
     NSURLErrorNetworkConnectionLost,
     "lost"},
    {{.result = CURLE_WRITE_ERROR, .fault = HTTPFault::answerNotHTTP}, NSURLErrorBadServerResponse, "HTTP"},
    {{.result = CURLE_WRITE_ERROR, .fault = HTTPFault::answerTooLarge},
     NSURLErrorDataLengthExceedsMaximum,
     "large"},
};

TEST(HTTPFailureTest, EveryResultHasItsError) {
    for (const auto& [failure, code, text] : kRows) {
        HTTPFailure full = failure;
        full.host = "api.example";
        full.trustOrigin = "/certs";
        const NSErrorPtr error = errorOf(full);
        EXPECT_THAT(error, test::IsError(NSURLErrorDomain, code)) << full.result << ' ' << *error;
        EXPECT_THAT(error->localizedDescription(), HasSubstr(text)) << full.result;
    }
    for (int result = CURLE_OK; result <= kTooLarge; ++result) {
        if (std::ranges::any_of(kRows, [&](const Row& row) { return row.failure.result == result; }))
            continue;
        EXPECT_THAT(errorOf({.result = result}), test::IsError(NSURLErrorDomain, NSURLErrorUnknown))
            << result;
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
