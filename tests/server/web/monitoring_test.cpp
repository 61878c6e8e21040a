// The dashboard and the alert rules of tools/monitoring against the server that
// feeds them: every metric they query is one the real qv-server exports, with
// the labels they use, so a renamed metric or label breaks this test and not a
// host's dashboard; promtool parses every query and runs the rules' own tests.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "server/process/server_harness.h"
#include "server/web/web_fixture.h"

namespace {

const std::string kMonitoring = QV_SOURCE_DIR "/tools/monitoring/";
const std::string kDashboard = kMonitoring + "qv-server-dashboard.json";
const std::string kRules = kMonitoring + "qv-server-alerts.yml";
const std::string kRulesTests = kMonitoring + "qv-server-alerts.test.yml";

// Labels Prometheus adds to every series it scrapes.
const std::set<std::string> kTargetLabels{"instance", "job"};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool identifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
bool identifierPart(char c) {
    return identifierStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// Skips a quoted string that starts at text[at]; returns the index past it.
size_t pastQuoted(const std::string& text, size_t at) {
    char quote = text[at];
    for (++at; at < text.size() && text[at] != quote; ++at) {
        if (text[at] == '\\') ++at;
    }
    return at + 1;
}

// Every sample name of a metrics text and the label names its samples carry.
std::map<std::string, std::set<std::string>> exportedSeries(const std::string& metrics) {
    std::map<std::string, std::set<std::string>> series;
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        size_t end = 0;
        while (end < line.size() && identifierPart(line[end])) ++end;
        std::set<std::string>& labels = series[line.substr(0, end)];
        if (end >= line.size() || line[end] != '{') continue;
        for (size_t at = end + 1; at < line.size() && line[at] != '}';) {
            size_t name = at;
            while (at < line.size() && identifierPart(line[at])) ++at;
            labels.insert(line.substr(name, at - name));
            at = pastQuoted(line, at + 1);  // past ="value"
            if (at < line.size() && line[at] == ',') ++at;
        }
    }
    return series;
}

// What one query asks for: the server's metrics it names (qv_*, process_*), the
// labels its selectors match on, and the labels it groups or matches by.
struct QueryNames {
    std::vector<std::string> metrics;
    std::vector<std::pair<std::string, std::string>> selectorLabels;  // metric, label
    std::vector<std::string> groupingLabels;
};

QueryNames namesIn(const std::string& query) {
    QueryNames names;
    std::string lastWord;
    for (size_t at = 0; at < query.size();) {
        char c = query[at];
        if (c == '"' || c == '\'') {
            at = pastQuoted(query, at);
            continue;
        }
        // Grafana's variables ($instance, $__rate_interval) are no names of the server's.
        if (c == '$') {
            for (++at; at < query.size() && identifierPart(query[at]);) ++at;
            continue;
        }
        if (!identifierStart(c)) {
            if (c == '(' && (lastWord == "by" || lastWord == "without" || lastWord == "on" ||
                             lastWord == "ignoring")) {
                size_t close = query.find(')', at);
                if (close == std::string::npos) break;  // unbalanced: promtool's test says so
                std::string list = query.substr(at + 1, close - at - 1);
                for (size_t i = 0; i < list.size();) {
                    while (i < list.size() && !identifierStart(list[i])) ++i;
                    size_t start = i;
                    while (i < list.size() && identifierPart(list[i])) ++i;
                    if (i > start) names.groupingLabels.push_back(list.substr(start, i - start));
                }
                at = close + 1;
                lastWord.clear();
                continue;
            }
            if (c != ' ') lastWord.clear();
            ++at;
            continue;
        }
        size_t start = at;
        while (at < query.size() && identifierPart(query[at])) ++at;
        lastWord = query.substr(start, at - start);
        bool metric = lastWord.rfind("qv_", 0) == 0 || lastWord.rfind("process_", 0) == 0;
        if (!metric) continue;
        names.metrics.push_back(lastWord);
        if (at < query.size() && query[at] == '{') {
            for (++at; at < query.size() && query[at] != '}';) {
                if (query[at] == '"') {
                    at = pastQuoted(query, at);
                } else if (identifierStart(query[at])) {
                    size_t label = at;
                    while (at < query.size() && identifierPart(query[at])) ++at;
                    names.selectorLabels.push_back({lastWord, query.substr(label, at - label)});
                } else {
                    ++at;
                }
            }
        }
        lastWord.clear();
    }
    return names;
}

// The dashboard's queries (its panels' and its variables'), one a line.
std::vector<std::string> dashboardQueries() {
    std::string listed = web_test::pythonOver(
        fileText(kDashboard),
        "'\\n'.join([t['expr'] for p in s['panels'] + [q for r in s['panels'] for q in "
        "r.get('panels', [])] for t in p.get('targets', [])] + [v['definition'] for v in "
        "s['templating']['list'] if 'definition' in v])");
    std::vector<std::string> queries;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) queries.push_back(line);
    return queries;
}

// The rules' expressions: each stands on one line after "expr: ".
std::vector<std::string> ruleQueries() {
    std::vector<std::string> queries;
    std::istringstream lines(fileText(kRules));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("expr: ");
        if (at != std::string::npos && line.find_first_not_of(' ') == at) {
            queries.push_back(line.substr(at + 6));
        }
    }
    return queries;
}

// The names of every series that a real server exports at once.
std::map<std::string, std::set<std::string>> seriesOfARealServer() {
    e2e::RunningServer server;
    if (!server.start({"--map", "arena", "--bots", "2", "--http", "127.0.0.1:0"})) return {};
    const std::string line = "[http] serving http://127.0.0.1:";
    EXPECT_TRUE(server.process->waitForOutput(line, 10)) << server.process->output();
    std::string out = server.process->output();
    int port = std::atoi(out.c_str() + out.find(line) + line.size());
    web_test::Answer metrics = web_test::answerOf(
        web_test::curl({"http://127.0.0.1:" + std::to_string(port) + "/metrics"}));
    EXPECT_EQ(metrics.status, 200);
    return exportedSeries(metrics.body);
}

TEST(Monitoring, EveryQueryNamesMetricsAndLabelsTheServerExports) {
    std::map<std::string, std::set<std::string>> exported = seriesOfARealServer();
    ASSERT_TRUE(exported.count("qv_tick_duration_seconds_bucket"));
    std::vector<std::string> queries = dashboardQueries();
    std::vector<std::string> rules = ruleQueries();
    ASSERT_GE(queries.size(), 15u);
    ASSERT_EQ(rules.size(), 7u);
    queries.insert(queries.end(), rules.begin(), rules.end());
    std::set<std::string> used;
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        QueryNames names = namesIn(query);
        std::set<std::string> labels = kTargetLabels;
        for (const std::string& metric : names.metrics) {
            auto found = exported.find(metric);
            ASSERT_NE(found, exported.end()) << metric << " is not exported";
            labels.insert(found->second.begin(), found->second.end());
            used.insert(metric);
        }
        for (const auto& [metric, label] : names.selectorLabels) {
            bool known = kTargetLabels.count(label) || exported[metric].count(label);
            EXPECT_TRUE(known) << metric << " has no label " << label;
        }
        for (const std::string& label : names.groupingLabels) {
            EXPECT_TRUE(labels.count(label)) << "no metric of the query has the label " << label;
        }
    }
    // What the dashboard and the alerts are for: each of these is looked at.
    for (const char* needed :
         {"qv_players", "qv_player_slots", "qv_tick_duration_seconds_bucket", "qv_late_ticks_total",
          "qv_datagrams_received_total", "qv_datagrams_sent_total", "qv_datagrams_dropped_total",
          "process_resident_memory_bytes", "process_cpu_seconds_total", "qv_update_ready"}) {
        EXPECT_TRUE(used.count(needed)) << needed;
    }
}

// The reader of the queries itself: what it finds in queries of every shape used.
TEST(Monitoring, QueryNamesAreFoundInSelectorsGroupingsAndNotInStrings) {
    QueryNames names = namesIn(
        "sum by (instance, le) (rate(qv_a_bucket{kind=\"qv_not_a_metric\", "
        "instance=~\"$instance\"}[$__rate_interval])) / ignoring (kind) process_b");
    EXPECT_EQ(names.metrics, (std::vector<std::string>{"qv_a_bucket", "process_b"}));
    EXPECT_EQ(names.selectorLabels, (std::vector<std::pair<std::string, std::string>>{
                                        {"qv_a_bucket", "kind"}, {"qv_a_bucket", "instance"}}));
    EXPECT_EQ(names.groupingLabels, (std::vector<std::string>{"instance", "le", "kind"}));
}

// promtool parses every dashboard query, as recording rules with Grafana's
// variables filled in the way Grafana fills them.
TEST(Monitoring, PromtoolParsesEveryDashboardQuery) {
    TempFolder folder;
    std::ofstream rules(folder / "dashboard-queries.yml");
    rules << "groups:\n  - name: dashboard\n    rules:\n";
    size_t number = 0;
    for (std::string query : dashboardQueries()) {
        if (query.rfind("label_values(", 0) == 0) continue;  // Grafana's, not PromQL
        for (auto [variable, value] :
             {std::pair<std::string, std::string>{"$__rate_interval", "1m"}, {"$instance", ".*"}}) {
            for (size_t at; (at = query.find(variable)) != std::string::npos;) {
                query.replace(at, variable.size(), value);
            }
        }
        std::string quoted;
        for (char c : query) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        rules << "      - record: dashboard:query" << ++number << "\n        expr: '" << quoted
              << "'\n";
    }
    rules.close();
    ProcessResult checked =
        runProcess("promtool", {"check", "rules", (folder / "dashboard-queries.yml").string()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("SUCCESS: " + std::to_string(number) + " rules found"),
              std::string::npos)
        << checked.out;
}

TEST(Monitoring, AlertRulesPassPromtoolAndTheirTestsCoverEveryAlert) {
    ProcessResult checked = runProcess("promtool", {"check", "rules", kRules});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    ProcessResult tested = runProcess("promtool", {"test", "rules", kRulesTests});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    // Each alert has a test in which it fires (on one server and not on another).
    std::string rules = fileText(kRules);
    std::string tests = fileText(kRulesTests);
    size_t alerts = 0;
    for (size_t at = 0; (at = rules.find("- alert: ", at)) != std::string::npos; ++alerts) {
        at += 9;
        std::string name = rules.substr(at, rules.find('\n', at) - at);
        EXPECT_NE(tests.find("alertname: " + name + "\n      exp_alerts:\n      - exp_labels:"),
                  std::string::npos)
            << name << " has no test in which it fires";
    }
    EXPECT_EQ(alerts, 7u);
}

}  // namespace
