// One emission check against the site stand-in on loopback, beside one bare libcurl POST of the
// same body with the same headers to the same server: the check's own cost (fresh handle,
// encoding, JSON, its log lines) is the difference. Prints the ratio at the end.
#include "SiteSimServer.h"
#include "backoffice/AnswerJson.h"
#include "backoffice/EmissionClient.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <map>

using namespace doruvura;

namespace {

const QString kPlate = QStringLiteral("京A12345");
const QString kColour = QStringLiteral("蓝色");
const QByteArray kUserAgentHeader = "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 "
                                    "(KHTML, like Gecko) Chrome/68.0.3440.106 Safari/537.36";

// root is declared first and so destroyed last: the program folder is removed only after the
// server and the session are gone.
struct Loopback {
    QTemporaryDir root;
    sitesim::SiteSimServer server{sitesim::SimAccounts(), {{kPlate, kColour, 5}}};
    EmissionSession session;
    bool ready = false;

    // The order matters: folder and logs are set first, and the server is started before its
    // address is read for the login.
    Loopback()
    {
        setProgramFolder(root.path());
        resetLogs(root.path());
        server.start();
        MainSettings settings;
        settings.emissionServiceUrl = server.baseUrl();
        ready = OpenEmissionSession(session, settings);
    }
};

// Built at the first call, when main's QCoreApplication already exists; both benchmarks then share
// one login.
Loopback& loopback()
{
    static Loopback instance;
    return instance;
}

// libcurl takes a count other than the one offered as a write error, so the full size is returned.
// With no callback it would print each answer to stdout.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void EmissionCheckOnLoopback(benchmark::State& state)
{
    Loopback& site = loopback();
    // An error set before the loop makes it run zero times, so no check is sent without a session.
    if (!site.ready)
        state.SkipWithError("the stand-in refused the login");
    for (auto _ : state) {
        const EmissionVerdict verdict = EmissionCheck(site.session, site.session.ServiceUrl, kPlate, kColour);
        if (!verdict.passed)
            state.SkipWithError(verdict.message.toUtf8().constData());
        benchmark::DoNotOptimize(verdict);
    }
}

void BareCurlPostOnLoopback(benchmark::State& state)
{
    Loopback& site = loopback();
    // URL, body and header texts are made once, outside the timed loop. baseUrl() has to end in a
    // slash for this to join up.
    const QByteArray url = (site.server.baseUrl() + QStringLiteral("api/vehicle/emissionStandards")).toUtf8();
    const QByteArray body = CompactJson({{QStringLiteral("tissueName"), QString::fromUtf8(kEmissionTissueName)},
                                         {QStringLiteral("carCode"), kPlate},
                                         {QStringLiteral("carColor"), QStringLiteral("1")}})
                                .toUtf8();
    const QByteArray client = "Client: " + site.session.ClientId.toUtf8();
    const QByteArray token = "Token: " + site.session.Token.toUtf8();
    for (auto _ : state) {
        // A new handle has no open connection to reuse, so each pass pays for connecting too.
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=UTF-8");
        headers = curl_slist_append(headers, kUserAgentHeader.constData());
        headers = curl_slist_append(headers, "Accept: application/json, text/html, */*");
        headers = curl_slist_append(headers, client.constData());
        headers = curl_slist_append(headers, token.constData());
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        // libcurl keeps only the pointer, so body must outlive the transfer.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        const CURLcode result = curl_easy_perform(easy);
        // The handle refers to the list without copying it, so the list is freed only after the
        // transfer.
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        if (result != CURLE_OK)
            state.SkipWithError(curl_easy_strerror(result));
    }
}

// Loopback timings on a shared machine are noisy: the ratio is taken between medians of repetitions.
BENCHMARK(EmissionCheckOnLoopback)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Wall-clock time includes the wait for the server. The repetitions are what produce the median
// that RatioReporter looks for.
BENCHMARK(BareCurlPostOnLoopback)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the median time per iteration of each benchmark so that the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // function_name carries no suffix such as "/repeats:5", so it matches the plain names
        // looked up in Finalize.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                perIteration_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto check = perIteration_.find("EmissionCheckOnLoopback");
        const auto bare = perIteration_.find("BareCurlPostOnLoopback");
        // Either median can be absent, for instance when a filter selects one benchmark; then no
        // ratio is printed. Medians of 260 and 200 would print 1.30.
        if (check != perIteration_.end() && bare != perIteration_.end() && bare->second > 0)
            std::printf("emission check / bare libcurl POST = %.2f (goal: at most 1.30)\n",
                        check->second / bare->second);
    }

private:
    std::map<std::string, double> perIteration_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
