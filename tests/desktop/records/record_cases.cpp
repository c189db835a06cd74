#include "desktop/records/record_cases.h"

#include "desktop/records/argument_records.h"
#include "desktop/records/daemon_records.h"
#include "desktop/records/environment_records.h"
#include "desktop/records/helper_outputs.h"
#include "desktop/records/session_record.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop::testing {
namespace {

template <typename T>
inline constexpr bool isVector = false;
template <typename T>
inline constexpr bool isVector<std::vector<T>> = true;

// A record's direct form without the members that equal a default record's.
template <typename T, typename N>
json::Value withoutDefaults(const T& value, const N& nested) {
  const json::Value written = strict::directValue(value, nested);
  const json::Value defaults = strict::directValue(T{}, nested);
  json::Value shown = json::Value::object();
  for (const auto& [key, member] : written.items()) {
    if (!defaults.contains(key) || defaults.at(key) != member) shown[key] = member;
  }
  return shown;
}

template <typename T, typename N>
std::string outcome(const Result<T>& decoded, const N& nested) {
  if (!decoded) return "!" + decoded.error().message();
  if constexpr (json::detail::isTable<N> && isVector<T>) {
    json::Value items = json::Value::array();
    for (const auto& item : *decoded) items.push_back(withoutDefaults(item, nested));
    return strict::compact(items);
  } else if constexpr (json::detail::isTable<N>) {
    return strict::compact(withoutDefaults(*decoded, nested));
  } else {
    return strict::writeDirect(*decoded, nested);
  }
}

// A record read from text by its table alone (it has no decoder of its own:
// the desktop meets it inside another record).
template <typename T, typename Table>
std::function<std::string(std::string_view)> fromText(const Table& table) {
  return [table](std::string_view input) { return outcome(strict::decode<T>(input, table), table); };
}

// A record read from a value the desktop holds.
template <typename T, typename N, typename Decode>
std::function<std::string(std::string_view)> fromValue(Decode decode, const N& nested) {
  return [decode, nested](std::string_view input) -> std::string {
    auto value = strict::parseValue(input, {.uniqueKeys = true});
    if (!value) return "!" + value.error().message();
    return outcome(Result<T>(decode(*value)), nested);
  };
}

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string kTask =
    R"("taskId":"task-1","agentId":"codex","operation":"install","status":"running","message":"m",)"
    R"("createdAt":"2026-01-02T03:04:05.5Z","updatedAt":"2026-01-02T03:04:06Z")";
const std::string kTaskShown =
    R"({"taskId":"task-1","agentId":"codex","operation":"install","status":"running","message":"m",)"
    R"("createdAt":"2026-01-02T03:04:05.5Z","updatedAt":"2026-01-02T03:04:06Z")";
const std::string kSession =
    R"("sessionId":"s1","sessionName":"n","agentId":"codex","workingDirectory":"/w","permissionProfile":"default",)"
    R"("startedAt":"2026-01-02T03:04:05Z","status":"running")";
const std::string kSessionShown =
    R"({"sessionId":"s1","sessionName":"n","agentId":"codex","workingDirectory":"/w","permissionProfile":"default",)"
    R"("startedAt":"2026-01-02T03:04:05Z","status":"running")";
const std::string kTool = R"({"found":true,"version":"v20.1.0","path":"/usr/bin/node","compatible":true})";
const std::string kReportRest =
    R"("requiredTools":[],"architecture":"x86_64","pathEntries":7,"pathUsable":true,"conflicts":[],)"
    R"("diskCompatible":true)";
const std::string kTools = R"("node":)" + kTool + R"(,"npm":)" + kTool + R"(,"python":)" + kTool + R"(,"uv":)" +
                           kTool + R"(,"git":)" + kTool + R"(,"ffmpeg":)" + kTool + R"(,"ripgrep":)" + kTool;
const std::string kReportShown = R"({"node":)" + kTool + R"(,"npm":)" + kTool + R"(,"python":)" + kTool + R"(,"uv":)" +
                                  kTool + R"(,"git":)" + kTool + R"(,"ffmpeg":)" + kTool + R"(,"ripgrep":)" + kTool;
const std::string kProvider = R"("id":"p1","baseUrl":"https://api.example","apiKey":"sk-secret")";

std::vector<RecordSuite> makeSuites() {
  std::vector<RecordSuite> suites;

  suites.push_back({"DaemonResponse", [](std::string_view in) { return outcome(decodeDaemonResponse(in), records::kDaemonResponse); },
                    {
                        {R"({"ok":true})", R"({"ok":true})"},
                        {"{\"ok\":true}\n", R"({"ok":true})"},
                        {R"({"ok":false,"error":"任务失败"})", R"({"error":"任务失败"})"},
                        {R"({})", "!missing field `ok` at line 1 column 2"},
                        {R"({"ok":null})", "!invalid type: null, expected a boolean"},
                        {R"({"ok":"true"})", R"(!invalid type: string "true", expected a boolean)"},
                        {R"({"ok":true,"ok":true})", "!duplicate field `ok`"},
                        {R"({"ok":true,"OK":false})", R"({"ok":true})"},
                        // Inside a free-form value a repeated key keeps its last value.
                        {R"({"ok":true,"value":{"b":{"x":[1,{"y":2}]},"a":2,"b":{"z":3},"c":{}}})",
                         R"({"ok":true,"value":{"a":2,"b":{"z":3},"c":{}}})"},
                        // null is absent for the optional members, and fails the lists.
                        {R"({"ok":true,"runtime":null,"attach":null,"task":null,"value":null,"session":null,"version":null})",
                         R"({"ok":true})"},
                        {R"({"ok":true,"sessions":null})", "!invalid type: null, expected a sequence"},
                        {R"({"ok":true,"recovery":null})", "!invalid type: null, expected a sequence"},
                        {R"({"ok":true,"tasks":null})", "!invalid type: null, expected a sequence"},
                        {R"({"ok":true,"runtimes":null})", "!invalid type: null, expected a sequence"},
                        {R"({"ok":true,"runtimes":{}})", "!invalid type: map, expected a sequence"},
                        // The daemon's paging members and other unknown keys are passed over.
                        {R"({"ok":true,"nextCursor":"c","nextCursorKey":{"a":[1,{"b":null}]},"hasMore":true,"hasMore":1})",
                         R"({"ok":true})"},
                        {R"({"ok":true,"nextCursor":[1,}})", "!trailing comma at line 1 column 28"},
                        {R"({"ok":true,"nextCursor":[1 2]})", "!expected `,` or `]` at line 1 column 28"},
                        {R"({"ok":true,"sessions":[{"sessionId":"s"},null,3],"recovery":[]})",
                         R"({"ok":true,"sessions":[{"sessionId":"s"},null,3]})"},
                        {R"({"ok":true,"value":{"b":1,"a":[2.5,"x",-3]}})", R"({"ok":true,"value":{"a":[2.5,"x",-3],"b":1}})"},
                        {R"({"ok":true,"value":false})", R"({"ok":true,"value":false})"},
                        {R"({"ok":true,"log":5})", "!invalid type: integer `5`, expected a string"},
                        // Runtimes: required members, integer ranges, times as texts.
                        {R"({"ok":true,"runtime":{"agentId":"a","status":"s","pid":4294967295,"port":65535,"instanceId":"i"}})",
                         R"({"ok":true,"runtime":{"agentId":"a","status":"s","pid":4294967295,"port":65535,"url":null,)"
                         R"("healthUrl":null,"workingDirectory":null,"startedAt":null,"stoppedAt":null,"logPath":null}})"},
                        {R"({"ok":true,"runtime":{"agentId":"a","status":"s","port":65536}})",
                         "!invalid value: integer `65536`, expected u16"},
                        {R"({"ok":true,"runtime":{"agentId":"a","status":"s","pid":-1}})",
                         "!invalid value: integer `-1`, expected u32"},
                        {R"({"ok":true,"runtime":{"agentId":"a","status":"s","startedAt":1700000000}})",
                         "!invalid type: integer `1700000000`, expected a string"},
                        {R"({"ok":true,"runtime":{}})", "!missing field `agentId`"},
                        {R"({"ok":true,"runtimes":[{"agentId":"a","status":"running"},{"agentId":"b"}]})",
                         "!missing field `status`"},
                        {R"({"ok":true,"runtime":["a","running"]})",
                         R"({"ok":true,"runtime":{"agentId":"a","status":"running","pid":null,"port":null,"url":null,)"
                         R"("healthUrl":null,"workingDirectory":null,"startedAt":null,"stoppedAt":null,"logPath":null}})"},
                        {R"({"ok":true,"runtime":["a"]})", "!invalid length 1, expected struct DaemonRuntime with 10 elements"},
                        // Attach information.
                        {R"({"ok":true,"attach":{"token":"t","endpoint":"127.0.0.1:4100"}})",
                         R"({"ok":true,"attach":{"endpoint":"127.0.0.1:4100","token":"t"}})"},
                        {R"({"ok":true,"attach":{}})", "!missing field `endpoint`"},
                        {R"({"ok":true,"attach":{"endpoint":"e"}})", "!missing field `token`"},
                        {R"({"ok":true,"attach":"e"})", R"(!invalid type: string "e", expected struct DaemonAttach)"},
                        // A task list with one bad task fails as a whole.
                        {R"({"ok":true,"tasks":[{)" + kTask + R"(},{)" + kTask + R"(},{"agentId":"a"}]})",
                         "!missing field `taskId`"},
                        {R"({"ok":true,"tasks":[{)" + kTask + R"(}]})",
                         R"({"ok":true,"tasks":[)" + kTaskShown +
                             R"(,"accountId":null,"deviceId":null,"phase":null,"progress":0,"logPath":null,"requiresReboot":false}]})"},
                        // Array form.
                        {R"([true])", R"({"ok":true})"},
                        {R"([true,"0.2.152",null])", R"({"ok":true,"version":"0.2.152"})"},
                        {R"([])", "!invalid length 0, expected struct DaemonResponse with 16 elements"},
                        {R"([true,null,null,null,null,null,null,[],null,null,null,[],[],null,[],null,null])",
                         "!invalid length 17, expected struct DaemonResponse with 16 elements"},
                        // One value, white space around it, nothing else.
                        {"{\"ok\":true}\n{\"ok\":true}", "!trailing characters at line 2 column 1"},
                        {"", "!EOF while parsing a value at line 1 column 0"},
                        {" \n\t", "!EOF while parsing a value at line 2 column 1"},
                        {R"("ok")", R"(!invalid type: string "ok", expected struct DaemonResponse)"},
                        {"null", "!invalid type: null, expected struct DaemonResponse"},
                        {"\xEF\xBB\xBF{\"ok\":true}", "!expected value at line 1 column 1"},
                        // Found by fuzzing: the JSON library stops at a NUL byte; this reader does not.
                        {std::string("{\"ok\":true}\0{}", 14), "!trailing characters at line 1 column 12"},
                        {R"({"ok":true,})", "!trailing comma"},
                        {R"({"ok" true})", "!expected `:`"},
                        {R"({ok:true})", "!key must be a string"},
                        {R"({"ok":tru})", "!invalid literal"},
                        {R"({"ok":true)", "!EOF while parsing an object"},
                        // Nesting: kept values up to 127 levels; passed-over ones without limit.
                        {R"({"ok":true,"value":)" + nestedArrays(126) + "}", R"({"ok":true,"value":)" + nestedArrays(126) + "}"},
                        {R"({"ok":true,"value":)" + nestedArrays(127) + "}", "!recursion limit exceeded"},
                        {R"({"ok":true,"skipped":)" + nestedArrays(5000) + "}", R"({"ok":true})"},
                        {R"({"ok":true,"skipped":)" + std::string(5000, '[') + "}", "!expected value"},
                        {R"({"ok":true,"skipped":)" + std::string(5000, '[') + "", "!EOF while parsing a value"},
                    }});

  suites.push_back({"DaemonTask", fromText<DaemonTask>(records::kDaemonTask),
                    {
                        {"{" + kTask + "}", kTaskShown + "}"},
                        {"{" + kTask + R"(,"progress":100})", kTaskShown + R"(,"progress":100})"},
                        {"{" + kTask + R"(,"progress":255})", kTaskShown + R"(,"progress":255})"},
                        {"{" + kTask + R"(,"progress":256})", "!invalid value: integer `256`, expected u8"},
                        {"{" + kTask + R"(,"progress":-1})", "!invalid value: integer `-1`, expected u8"},
                        {"{" + kTask + R"(,"progress":50.5})", "!invalid type: floating point `50.5`, expected u8"},
                        {"{" + kTask + R"(,"progress":100.0})", "!invalid type: floating point `100.0`, expected u8"},
                        {"{" + kTask + R"(,"progress":1e2})", "!invalid type: floating point `1e2`, expected u8"},
                        {"{" + kTask + R"(,"progress":"50"})", R"(!invalid type: string "50", expected u8)"},
                        {"{" + kTask + R"(,"progress":null})", "!invalid type: null, expected u8"},
                        {"{" + kTask + R"(,"requiresReboot":null})", "!invalid type: null, expected a boolean"},
                        {"{" + kTask + R"(,"accountId":""})", kTaskShown + R"(,"accountId":""})"},
                        {"{" + kTask + R"(,"accountId":null})", kTaskShown + "}"},
                        {"{" + kTask + R"(,"extra":{"list":[1,[2,{"x":null}]]},"TaskId":"other"})", kTaskShown + "}"},
                        {R"({"TaskId":"task-1","agentId":"a","operation":"o","status":"s","message":"m","createdAt":"c","updatedAt":"u"})",
                         "!missing field `taskId`"},
                        {"{" + kTask + R"(,"phase":null,"phase":null})", "!duplicate field `phase`"},
                        {R"({"taskId":"t","agentId":"a","operation":"o","message":"m","updatedAt":"u"})",
                         "!missing field `status`"},
                        {R"({"taskId":"t","agentId":"a","operation":"o","status":"s","message":"m","createdAt":1767323045,"updatedAt":"u"})",
                         "!invalid type: integer `1767323045`, expected a string"},
                        {R"({"taskId":"t","agentId":"a","operation":"o","status":"s","message":"m","createdAt":"not a time","updatedAt":"u"})",
                         R"({"taskId":"t","agentId":"a","operation":"o","status":"s","message":"m","createdAt":"not a time","updatedAt":"u"})"},
                        {R"({"taskId":null})", "!invalid type: null, expected a string"},
                        // Array form: the first eleven values at least, at most thirteen.
                        {R"(["t","a","install",null,"d","running","m","p",7,"c","u"])",
                         R"({"taskId":"t","agentId":"a","operation":"install","deviceId":"d","status":"running","message":"m",)"
                         R"("phase":"p","progress":7,"createdAt":"c","updatedAt":"u"})"},
                        {R"(["t","a","install",null,null,"running","m",null,7,"c","u","/log",true])",
                         R"({"taskId":"t","agentId":"a","operation":"install","status":"running","message":"m","progress":7,)"
                         R"("createdAt":"c","updatedAt":"u","logPath":"/log","requiresReboot":true})"},
                        {R"(["t","a","install",null,null,"running","m",null,7,"c"])",
                         "!invalid length 10, expected struct DaemonTask with 13 elements"},
                        {R"(["t","a","install",null,null,"running","m",null,7,"c","u",null,false,1])",
                         "!invalid length 14, expected struct DaemonTask with 13 elements"},
                        {R"(["t","a","install",null,null,"running","m",null,null,"c","u"])", "!invalid type: null, expected u8"},
                        {R"(7)", "!invalid type: integer `7`, expected struct DaemonTask"},
                    }});

  suites.push_back({"SessionRecord[]", [](std::string_view in) { return outcome(decodeSessionRecords(in), records::kSessionRecord); },
                    {
                        {"[]", "[]"},
                        {" [ ] \n", "[]"},
                        {"[{" + kSession + "}]", "[" + kSessionShown + "}]"},
                        {R"([{"sessionId":"s1","sessionName":"n","nameCustomized":true,"accountId":null,"deviceId":null,)"
                         R"("agentId":"codex","workingDirectory":"/w","permissionProfile":"default","processId":null,)"
                         R"("startedAt":"2026-01-02T03:04:05Z","lastOpenedAt":null,"stoppedAt":null,"status":"running",)"
                         R"("logPath":null,"nativeSessionId":null,"nativeSessionState":"confirmed","resumabilityState":"resumable",)"
                         R"("resumeSupported":true,"resumeMode":null,"attached":true,"attachmentKind":null}])",
                         "[" + kSessionShown.substr(0, kSessionShown.size()) +
                             R"(,"nameCustomized":true,"nativeSessionState":"confirmed","resumabilityState":"resumable",)"
                             R"("resumeSupported":true,"attached":true}])"},
                        {R"([{"sessionId":"s","sessionName":"n","agentId":"a","workingDirectory":"/w","startedAt":"t","status":"s"}])",
                         "!missing field `permissionProfile`"},
                        {R"([{"sessionName":"n","agentId":"a","workingDirectory":"/w","permissionProfile":"p","startedAt":"t"}])",
                         "!missing field `sessionId`"},
                        {"[{" + kSession + R"(,"nativeSessionState":"Confirmed"}])",
                         "[" + kSessionShown + R"(,"nativeSessionState":"Confirmed"}])"},
                        {"[{" + kSession + R"(,"nativeSessionState":null}])", "!invalid type: null, expected a string"},
                        {"[{" + kSession + R"(,"nameCustomized":null}])", "!invalid type: null, expected a boolean"},
                        {"[{" + kSession + R"(,"processId":0}])", "[" + kSessionShown + R"(,"processId":0}])"},
                        {"[{" + kSession + R"(,"processId":4294967295}])", "[" + kSessionShown + R"(,"processId":4294967295}])"},
                        {"[{" + kSession + R"(,"processId":null}])", "[" + kSessionShown + "}]"},
                        {"[{" + kSession + R"(,"processId":-1}])", "!invalid value: integer `-1`, expected u32"},
                        {"[{" + kSession + R"(,"processId":4294967296}])", "!invalid value: integer `4294967296`, expected u32"},
                        {"[{" + kSession + R"(,"processId":1.5}])", "!invalid type: floating point `1.5`, expected u32"},
                        {"[{" + kSession + R"(,"processId":"12"}])", R"(!invalid type: string "12", expected u32)"},
                        {R"([{"sessionId":"s","sessionName":"n","agentId":"a","workingDirectory":"/w","permissionProfile":"p",)"
                         R"("startedAt":"1767323045000","status":"s"}])",
                         R"([{"sessionId":"s","sessionName":"n","agentId":"a","workingDirectory":"/w","permissionProfile":"p",)"
                         R"("startedAt":"1767323045000","status":"s"}])"},
                        {R"([{"sessionId":"s","sessionName":"n","agentId":"a","workingDirectory":"/w","permissionProfile":"p",)"
                         R"("startedAt":1767323045000,"status":"s"}])",
                         "!invalid type: integer `1767323045000`, expected a string"},
                        {"[{" + kSession + R"(,"accountId":null,"accountId":null}])", "!duplicate field `accountId`"},
                        {"[{" + kSession + R"(,"other":{"deep":[[{}]]},"other":[]}])", "[" + kSessionShown + "}]"},
                        {R"([{"SessionId":"s","sessionName":"n","agentId":"a","workingDirectory":"/w","permissionProfile":"p",)"
                         R"("startedAt":"t","status":"s"}])",
                         "!missing field `sessionId`"},
                        // Array form: 14 to 21 values.
                        {R"([["s","n",false,null,null,"a","/w","p",null,"t",null,null,"running",null]])",
                         R"([{"sessionId":"s","sessionName":"n","agentId":"a","workingDirectory":"/w","permissionProfile":"p",)"
                         R"("startedAt":"t","status":"running"}])"},
                        {R"([["s","n",false,null,null,"a","/w","p",null,"t",null,null,"running"]])",
                         "!invalid length 13, expected struct SessionRecord with 21 elements"},
                        {R"([["s","n",false,null,null,"a","/w","p",null,"t",null,null,"running",null,null,"pending","unknown",false,null,false,null,0]])",
                         "!invalid length 22, expected struct SessionRecord with 21 elements"},
                        // The list fails whole; records with one id are all kept.
                        {"[{" + kSession + "},{" + kSession + R"(},{"sessionId":"s3","sessionName":"n","agentId":"a",)"
                         R"("workingDirectory":"/w","permissionProfile":"p","status":"s"}])",
                         "!missing field `startedAt`"},
                        {"[{" + kSession + "},{" + kSession + "}]", "[" + kSessionShown + "}," + kSessionShown + "}]"},
                        {"[] x", "!trailing characters at line 1 column 4"},
                        {"{" + kSession + "}", "!invalid type: map, expected a sequence"},
                        {"[\"s\"]", R"(!invalid type: string "s", expected struct SessionRecord)"},
                    }});

  suites.push_back({"SessionPageCursor", [](std::string_view in) { return outcome(decodeSessionPageCursor(in), records::kSessionPageCursor); },
                    {
                        {R"({"timestamp":1767323045000,"sessionId":"s1"})", R"({"timestamp":1767323045000,"sessionId":"s1"})"},
                        {R"({"sessionId":"s1","page":2,"timestamp":-5})", R"({"timestamp":-5,"sessionId":"s1"})"},
                        {R"({"timestamp":"1767323045000","sessionId":"s1"})",
                         R"(!invalid type: string "1767323045000", expected i64)"},
                        {R"({"timestamp":1})", "!missing field `sessionId`"},
                        {R"({"timestamp":-9223372036854775808,"sessionId":""})", R"({"timestamp":-9223372036854775808})"},
                        {R"({"timestamp":9223372036854775807,"sessionId":""})", R"({"timestamp":9223372036854775807})"},
                        {R"({"timestamp":9223372036854775808,"sessionId":""})",
                         "!invalid value: integer `9223372036854775808`, expected i64"},
                        {R"({"timestamp":-9223372036854775809,"sessionId":""})",
                         "!invalid value: integer `-9223372036854775809`, expected i64"},
                        {R"({"timestamp":99999999999999999999999,"sessionId":""})",
                         "!invalid value: integer `99999999999999999999999`, expected i64"},
                        {R"({"timestamp":1e3,"sessionId":""})", "!invalid type: floating point `1e3`, expected i64"},
                        {R"({"timestamp":null,"sessionId":""})", "!invalid type: null, expected i64"},
                        {R"({"timestamp":1,"timestamp":1,"sessionId":""})", "!duplicate field `timestamp`"},
                        {R"([5,"s"])", R"({"timestamp":5,"sessionId":"s"})"},
                        {R"([5])", "!invalid length 1, expected struct SessionPageCursor with 2 elements"},
                        {R"([5,"s",1])", "!invalid length 3, expected struct SessionPageCursor with 2 elements"},
                        {R"(["s",5])", R"(!invalid type: string "s", expected i64)"},
                    }});

  suites.push_back({"DetectionOutput", [](std::string_view in) { return outcome(decodeDetectionOutput(in), records::kDetectionOutput); },
                    {
                        {R"({"status":"installed"})", R"({"status":"installed"})"},
                        {R"({"status":"installed","version":"1.2.3","path":"/bin/codex","probeArgs":["--version"],"exitCode":0})",
                         R"({"status":"installed","version":"1.2.3","path":"/bin/codex","probeArgs":["--version"],"exitCode":0})"},
                        {R"({})", "!missing field `status`"},
                        {R"({"Status":"installed"})", "!missing field `status`"},
                        {R"({"exitCode":-1,"status":"x"})", R"({"status":"x","exitCode":-1})"},
                        {R"({"status":"x","exitCode":-2147483648})", R"({"status":"x","exitCode":-2147483648})"},
                        {R"({"status":"x","exitCode":2147483647})", R"({"status":"x","exitCode":2147483647})"},
                        {R"({"status":"x","exitCode":2147483648})", "!invalid value: integer `2147483648`, expected i32"},
                        {R"({"status":"x","exitCode":-2147483649})", "!invalid value: integer `-2147483649`, expected i32"},
                        {R"({"status":"x","exitCode":1.5})", "!invalid type: floating point `1.5`, expected i32"},
                        {R"({"status":"x","exitCode":1.0})", "!invalid type: floating point `1.0`, expected i32"},
                        {R"({"status":"x","exitCode":"1"})", R"(!invalid type: string "1", expected i32)"},
                        {R"({"status":"x","exitCode":true})", "!invalid type: boolean `true`, expected i32"},
                        {R"({"status":"x","exitCode":null})", R"({"status":"x"})"},
                        {R"({"status":"a","status":"a"})", "!duplicate field `status`"},
                        {R"({"status":"a","other":1,"other":2})", R"({"status":"a"})"},
                        {R"({"status":"a","probeArgs":null})", "!invalid type: null, expected a sequence"},
                        {R"({"status":"a","probeArgs":[]})", R"({"status":"a"})"},
                        {R"({"status":"a","searchedPaths":["/a",null]})", "!invalid type: null, expected a string"},
                        {R"({"status":"a","permissions":{"x":[1,{"y":2}]}})", R"({"status":"a"})"},
                        {R"({"status":"a","permissions":{"x":[1,}})", "!trailing comma"},
                        {R"(["installed"])", "!invalid length 1, expected struct DetectionOutput with 11 elements"},
                        {R"(["installed",null])", R"({"status":"installed"})"},
                        {R"(["installed","1",null,null,null,[],[],null,null,null,3])",
                         R"({"status":"installed","version":"1","exitCode":3})"},
                        {R"(["installed","1",null,null,null,[],[],null,null,null,3,4])",
                         "!invalid length 12, expected struct DetectionOutput with 11 elements"},
                        {" \t{\"status\":\"a\"}\r\n ", R"({"status":"a"})"},
                        {R"({"status":"a"} {})", "!trailing characters"},
                        {"npm WARN deprecated", "!invalid literal"},
                        {"installed", "!expected value"},
                        {R"("installed")", R"(!invalid type: string "installed", expected struct DetectionOutput)"},
                    }});

  suites.push_back({"RuntimeProfile", [](std::string_view in) { return outcome(decodeRuntimeProfile(in), records::kRuntimeProfile); },
                    {
                        {R"({})", R"({})"},
                        {"[]", R"({})"},
                        {R"({"configured":false})", R"({"configured":false})"},
                        {"{\"configured\":false}\n", R"({"configured":false})"},
                        {R"({"runnerKind":"npm","capabilities":{"session":true},"config":[1],"configFiles":[null,{"a":1}],)"
                         R"("scripts":[],"workflow":{"steps":[]},"cachePath":"/c","permissions":{"fs":["r"]}})",
                         R"({"runnerKind":"npm","capabilities":{"session":true},"config":[1],"configFiles":[null,{"a":1}],)"
                         R"("workflow":{"steps":[]},"cachePath":"/c"})"},
                        {R"({"runnerKind":null})", "!invalid type: null, expected a string"},
                        {R"({"configured":null})", "!invalid type: null, expected a boolean"},
                        {R"({"workflow":null})", R"({})"},
                        {R"({"workflow":0})", R"({"workflow":0})"},
                        {R"({"capabilities":null})", R"({})"},
                        {R"({"scripts":null})", "!invalid type: null, expected a sequence"},
                        {R"({"configFiles":{}})", "!invalid type: map, expected a sequence"},
                        {R"({"cachePath":"/c","cachePath":"/c"})", "!duplicate field `cachePath`"},
                        {R"([false,"shell"])", R"({"configured":false,"runnerKind":"shell"})"},
                        {R"([true,"",null,null,[],[],null,null,null])", "!invalid length 9, expected struct RuntimeProfile with 8 elements"},
                        {"true", "!invalid type: boolean `true`, expected struct RuntimeProfile"},
                    }});

  suites.push_back({"PersistentSettings", [](std::string_view in) { return outcome(decodePersistentSettings(in), records::kPersistentSettings); },
                    {
                        {R"({})", R"({})"},
                        {"{\n  \"enabled\": false,\n  \"terminalPreference\": \"cmd\"\n}", R"({"enabled":false,"terminalPreference":"cmd"})"},
                        {R"({"terminalPreference":null})", R"({})"},
                        {R"({"enabled":"true"})", R"(!invalid type: string "true", expected a boolean)"},
                        {R"({"enabled":null})", "!invalid type: null, expected a boolean"},
                        {R"({"enabled":true,"enabled":true})", "!duplicate field `enabled`"},
                        {R"([false])", R"({"enabled":false})"},
                        {R"([false,null,3])", "!invalid length 3, expected struct PersistentSettings with 2 elements"},
                        {"\xEF\xBB\xBF{}", "!expected value at line 1 column 1"},
                        {"{\n  \"enabled\": false,\n}", "!trailing comma at line 3 column 1"},
                    }});

  suites.push_back({"CatalogAgentKey[]", [](std::string_view in) { return outcome(decodeCatalogAgentKeys(in), records::kCatalogAgentKey); },
                    {
                        {"[]\n", "[]"},
                        {R"([{"agentId":"codex","displayName":"Codex","description":"d","iconKey":"i","platforms":["windows-x64"],)"
                         R"("a1":1,"a2":2,"a3":3,"a4":4,"a5":5,"a6":6,"a7":7,"a8":8,"a9":9,"a10":[],"a11":{},"a12":null,)"
                         R"("a13":true,"a14":"x","a15":1.5,"capabilities":{"session":{"resume":true}},"runtimeSettings":[]}])",
                         R"([{"agentId":"codex","capabilities":{"session":{"resume":true}},"runtimeSettings":[]}])"},
                        {R"([{"agentId":"codex"},{"agentId":"claude-code","capabilities":null}])",
                         R"([{"agentId":"codex"},{"agentId":"claude-code"}])"},
                        {R"([{"agentId":"codex"},{"agentId":7}])", "!invalid type: integer `7`, expected a string"},
                        {R"([{"agentId":null}])", "!invalid type: null, expected a string"},
                        {R"([{"agentId":"a","agentId":"a"}])", "!duplicate field `agentId`"},
                        {R"([{"capabilities":{}}])", "!missing field `agentId`"},
                        {R"([] [])", "!trailing characters"},
                        {"[]  \r\n", "[]"},
                        {"null", "!invalid type: null, expected a sequence"},
                        {R"({"agentId":"codex"})", "!invalid type: map, expected a sequence"},
                        {R"([["codex"]])", R"([{"agentId":"codex"}])"},
                        {R"([["codex",1,2,3]])", "!invalid length 4, expected struct CatalogAgentKey with 3 elements"},
                        {R"(["codex"])", R"(!invalid type: string "codex", expected struct CatalogAgentKey)"},
                        // The outer array is the first level.
                        {"[{\"agentId\":\"a\",\"capabilities\":" + nestedArrays(125) + "}]",
                         "[{\"agentId\":\"a\",\"capabilities\":" + nestedArrays(125) + "}]"},
                        {"[{\"agentId\":\"a\",\"capabilities\":" + nestedArrays(126) + "}]", "!recursion limit exceeded"},
                        {"[{\"agentId\":\"a\",\"icons\":" + nestedArrays(2000) + "}]", R"([{"agentId":"a"}])"},
                    }});

  suites.push_back({"EnvironmentReport", fromValue<EnvironmentReport>(decodeEnvironmentReport, records::kEnvironmentReport),
                    {
                        {"{" + kTools + "," + kReportRest + "}",
                         kReportShown + R"(,"architecture":"x86_64","pathEntries":7,"pathUsable":true,"diskCompatible":true})"},
                        // An extra key (a newer field) reads as if it were not there.
                        {"{" + kTools + "," + kReportRest + R"(,"newerField":{"x":[1]}})",
                         kReportShown + R"(,"architecture":"x86_64","pathEntries":7,"pathUsable":true,"diskCompatible":true})"},
                        {"{" + kTools + R"(,"requiredTools":[],"architecture":"x86_64","pathEntries":7,"pathUsable":true,"conflicts":[]})",
                         "!missing field `diskCompatible`"},
                        {R"({"requiredTools":[],"architecture":"x86_64","pathEntries":7,"pathUsable":true,"conflicts":[]})",
                         "!missing field `node`"},
                        {"{" + kTools + "," + kReportRest + R"(,"npmPrefix":null,"npmPrefix":null})",
                         "!duplicate field `npmPrefix` at line 1"},
                        {R"({"node":true})", "!invalid type: boolean `true`, expected struct EnvironmentTool"},
                        {"{" + kTools + "," + kReportRest.substr(0, kReportRest.find("\"pathEntries\"")) +
                             R"("pathEntries":4294967296,"pathUsable":true,"conflicts":[],"diskCompatible":true})",
                         "!invalid value: integer `4294967296`, expected u32"},
                        {"{" + kTools + "," + kReportRest.substr(0, kReportRest.find("\"pathEntries\"")) +
                             R"("pathEntries":-1,"pathUsable":true,"conflicts":[],"diskCompatible":true})",
                         "!invalid value: integer `-1`, expected u32"},
                        {"{" + kTools + "," + kReportRest.substr(0, kReportRest.find("\"pathEntries\"")) +
                             R"("pathEntries":3.0,"pathUsable":true,"conflicts":[],"diskCompatible":true})",
                         "!invalid type: floating point `3.0`, expected u32"},
                        {"{" + kTools + R"(,"requiredTools":{},"architecture":"x","pathEntries":0,"pathUsable":true,"conflicts":[],"diskCompatible":true})",
                         "!invalid type: map, expected a sequence"},
                        {"{" + kTools + R"(,"requiredTools":[],"architecture":"x","pathEntries":4294967295,"pathUsable":false,)"
                                        R"("conflicts":[{"code":"c","severity":"error","paths":[7],"message":"m"}],"diskCompatible":true})",
                         "!invalid type: integer `7`, expected a string"},
                        {"[" + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool +
                             R"(,[],"x86_64",7,true,null,[],null,false])",
                         kReportShown + R"(,"architecture":"x86_64","pathEntries":7,"pathUsable":true})"},
                        {"[" + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool +
                             R"(,[],"x86_64",7,true,null,[],null])",
                         "!invalid length 14, expected struct EnvironmentReport with 15 elements"},
                        {"[" + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool + "," + kTool +
                             R"(,[],"x86_64",7,true,null,[],null,false,1])",
                         "!invalid length 16, expected struct EnvironmentReport with 15 elements"},
                        {"{" + kTools + R"(,"requiredTools":[{"id":"node","label":"Node.js","tool":[true,null,null,false]}],)"
                                        R"("architecture":"x86_64","pathEntries":0,"pathUsable":false,"conflicts":[["c","warning",[],"m"]],)"
                                        R"("diskFreeBytes":18446744073709551615,"diskCompatible":false})",
                         kReportShown + R"(,"requiredTools":[{"id":"node","label":"Node.js","tool":{"found":true,"version":null,"path":null,"compatible":false}}],)"
                             R"("architecture":"x86_64","conflicts":[{"code":"c","severity":"warning","paths":[],"message":"m"}],)"
                             R"("diskFreeBytes":18446744073709551615})"},
                        {"{" + kTools + "," + kReportRest.substr(0, kReportRest.size() - 21) +
                             R"("diskFreeBytes":18446744073709551616,"diskCompatible":true})",
                         // A value the desktop holds has no integers beyond 64 bits.
                         "!invalid type: floating point `1.8446744073709552e+19`, expected u64"},
                        {"null", "!invalid type: null, expected struct EnvironmentReport"},
                    }});

  suites.push_back({"EnvironmentTool", fromText<EnvironmentTool>(records::kEnvironmentTool),
                    {
                        {R"({"found":true,"compatible":false})", R"({"found":true})"},
                        {R"([true,null,null,false])", R"({"found":true})"},
                        {R"([true,null,null])", "!invalid length 3, expected struct EnvironmentTool with 4 elements"},
                        {R"({"found":1,"compatible":false})", "!invalid type: integer `1`, expected a boolean"},
                        {R"({"found":true,"compatible":false,"version":7})", "!invalid type: integer `7`, expected a string"},
                    }});

  suites.push_back({"AgentSnapshot", fromValue<AgentSnapshot>(decodeAgentSnapshot, records::kAgentSnapshot),
                    {
                        {R"({"id":"codex","status":"installed","version":"1.0"})", R"({"id":"codex","status":"installed","version":"1.0"})"},
                        {R"(["codex","installed",null,"/bin/codex",null,null])", R"({"id":"codex","status":"installed","path":"/bin/codex"})"},
                        {R"(["codex","installed",null,null,null])", "!invalid length 5, expected struct AgentSnapshot with 6 elements"},
                        {R"({"id":"codex"})", "!missing field `status`"},
                        {R"({"id":"codex","status":"s","status":"s"})", "!duplicate field `status` at line 1"},
                    }});

  const auto providers = fromValue<std::vector<LocalApiProvider>>(decodeLocalApiProviders, records::kLocalApiProvider);
  suites.push_back({"LocalApiProvider[]", providers,
                    {
                        {"[{" + kProvider + "}]", R"([{"id":"p1","baseUrl":"https://api.example","apiKey":"sk-secret"}])"},
                        {"[{" + kProvider + R"(,"apiKey":""}])", "!duplicate field `apiKey` at line 1"},
                        {R"([{"id":"p1","baseUrl":"u","apiKey":""}])", R"([{"id":"p1","baseUrl":"u"}])"},
                        {R"([{"id":"p1","baseUrl":"u"}])", "!missing field `apiKey`"},
                        {R"([{"id":"p1","baseURL":"u","apiKey":"k"}])", "!missing field `baseUrl`"},
                        {"[{" + kProvider + R"(,"enabled":null}])", "!invalid type: null, expected a boolean"},
                        {"[{" + kProvider + R"(,"enabled":"true"}])", R"(!invalid type: string "true", expected a boolean)"},
                        {"[{" + kProvider + R"(,"priority":-5,"enabled":true}])",
                         R"([{"id":"p1","baseUrl":"https://api.example","apiKey":"sk-secret","enabled":true,"priority":-5}])"},
                        {"[{" + kProvider + R"(,"priority":2147483648}])", "!invalid value: integer `2147483648`, expected i32"},
                        {"[{" + kProvider + R"(,"priority":1.5}])", "!invalid type: floating point `1.5`, expected i32"},
                        {"[{" + kProvider + R"(,"priority":2.0}])", "!invalid type: floating point `2.0`, expected i32"},
                        {"[{" + kProvider + R"(,"headers":{},"query":null}])",
                         R"([{"id":"p1","baseUrl":"https://api.example","apiKey":"sk-secret","headers":{}}])"},
                        {"[{" + kProvider + R"(,"headers":{"x-b":"2","x-a":"1"}}])",
                         R"([{"id":"p1","baseUrl":"https://api.example","apiKey":"sk-secret","headers":{"x-a":"1","x-b":"2"}}])"},
                        {"[{" + kProvider + R"(,"mappings":[1,"t",null,{"kind":"m","id":"x"}],"probe":{"path":"/v1"}}])",
                         R"([{"id":"p1","mappings":[1,"t",null,{"id":"x","kind":"m"}],"baseUrl":"https://api.example","apiKey":"sk-secret"}])"},
                        {"[{" + kProvider + R"(,"models":["a",null]}])", "!invalid type: null, expected a string"},
                        {"[{" + kProvider + R"(,"mappings":null}])", "!invalid type: null, expected a sequence"},
                        {R"([["p1","","",[],"","",null,"u","k"]])", R"([{"id":"p1","baseUrl":"u","apiKey":"k"}])"},
                        {R"([["p1","","",[],"","",null,"u"]])", "!invalid length 8, expected struct LocalApiProvider with 19 elements"},
                        {R"([["p1","","",[],"","",null,"u","k","",false,0,[],[],false,null,null,null,null,1]])",
                         "!invalid length 20, expected struct LocalApiProvider with 19 elements"},
                        {"[{" + kProvider + "},{\"id\":\"p2\"}]", "!missing field `baseUrl`"},
                        {"{" + kProvider + "}", "!invalid type: map, expected a sequence"},
                        {"null", "!invalid type: null, expected a sequence"},
                        {"[]", "[]"},
                        // Secrets: the kind of a wrong value, never the value.
                        {R"([{"id":"p1","baseUrl":"u","apiKey":12345}])", "!invalid type: integer, expected a string"},
                        {R"([{"id":"p1","baseUrl":"u","apiKey":["sk-live-1"]}])", "!invalid type: sequence, expected a string"},
                        {"[{" + kProvider + R"(,"headers":"Authorization: Bearer sk-live-2"}])", "!invalid type: string, expected a map"},
                        {"[{" + kProvider + R"(,"headers":{"Authorization":7}}])", "!invalid type: integer, expected a string"},
                        {"[{" + kProvider + R"(,"query":{"key":true}}])", "!invalid type: boolean, expected a string"},
                        {"[{" + kProvider + R"(,"query":"key=sk-live-3"}])", "!invalid type: string, expected a map"},
                    }});

  suites.push_back({"RuntimeConfigFileOperation[]",
                    fromValue<std::vector<RuntimeConfigFileOperation>>(decodeRuntimeConfigFileOperations,
                                                                       records::kRuntimeConfigFileOperation),
                    {
                        {R"([{"logicalPath":"l","pathTemplate":"{home}/x","operation":"write","content":"","mode":644,"variables":{"n":1}}])",
                         R"([{"logicalPath":"l","pathTemplate":"{home}/x","operation":"write","mode":644,"variables":{"n":1}}])"},
                        {R"([{"logicalPath":"l","pathTemplate":"p","operation":"delete"}])", "!missing field `content`"},
                        {R"([{"logicalPath":"l","pathTemplate":"p","operation":"o","content":"","mode":-1}])",
                         "!invalid value: integer `-1`, expected u32"},
                        {R"([{"logicalPath":"l","pathTemplate":"p","operation":"o","content":"","mode":4294967296}])",
                         "!invalid value: integer `4294967296`, expected u32"},
                        {R"([{"logicalPath":"l","pathTemplate":"p","operation":"o","content":"","mode":null,"variables":null}])",
                         R"([{"logicalPath":"l","pathTemplate":"p","operation":"o"}])"},
                        {R"([["l","p","o","",null,null]])", R"([{"logicalPath":"l","pathTemplate":"p","operation":"o"}])"},
                        {R"([["l","p","o",""]])", "!invalid length 4, expected struct RuntimeConfigFileOperation with 6 elements"},
                        {R"([["l","p","o","",null,null,null]])",
                         "!invalid length 7, expected struct RuntimeConfigFileOperation with 6 elements"},
                    }});

  suites.push_back({"ApiConfigScriptRequest", fromValue<ApiConfigScriptRequest>(decodeApiConfigScriptRequest, records::kApiConfigScriptRequest),
                    {
                        {R"({"script":"echo","interpreter":"shell"})", R"({"script":"echo","interpreter":"shell"})"},
                        {R"({"script":"s","interpreter":"node","parameters":[1,2]})",
                         R"({"script":"s","interpreter":"node","parameters":[1,2]})"},
                        {R"({"script":"s","interpreter":"node","parameters":null})", R"({"script":"s","interpreter":"node"})"},
                        {R"({"script":"s"})", "!missing field `interpreter`"},
                        {R"(["s","node"])", R"({"script":"s","interpreter":"node"})"},
                        {R"(["s"])", "!invalid length 1, expected struct ApiConfigScriptRequest with 3 elements"},
                        {R"(["s","node",{},4])", "!invalid length 4, expected struct ApiConfigScriptRequest with 3 elements"},
                    }});

  const std::string action = R"("agent":"codex","platformApiUrl":"https://platform.example")";
  suites.push_back({"AgentActionRequest", fromValue<AgentActionRequest>(decodeAgentActionRequest, records::kAgentActionRequest),
                    {
                        {"{" + action + R"(,"action":"install"})", R"({"agent":"codex","action":"install","platformApiUrl":"https://platform.example"})"},
                        {"{" + action + R"(,"action":"detect","forceDetect":true,"removeUserData":true,"providers":[]})",
                         R"({"agent":"codex","platformApiUrl":"https://platform.example","removeUserData":true})"},
                        {"{" + action + R"(,"action":"Start"})",
                         "!unknown variant `Start`, expected one of `detect`, `install`, `upgrade`, `uninstall`, `start`, `stop`, `restart`"},
                        {"{" + action + R"(,"action":"Install"})", "!unknown variant `Install`, expected one of `detect`, `install`, `upgrade`, `uninstall`, `start`, `stop`, `restart`"},
                        {"{" + action + R"(,"action":{"install":null}})", R"({"agent":"codex","action":"install","platformApiUrl":"https://platform.example"})"},
                        {"{" + action + R"(,"action":{"install":1}})", "!invalid type: integer `1`, expected unit"},
                        {"{" + action + R"(,"action":{}})", "!invalid value: empty map, expected enum AgentAction"},
                        {"{" + action + R"(,"action":{"stop":null,"start":null}})", "!invalid value: map with more than one key, expected enum AgentAction"},
                        {"{" + action + R"(,"action":{"reboot":null}})", "!unknown variant `reboot`, expected one of `detect`, `install`, `upgrade`, `uninstall`, `start`, `stop`, `restart`"},
                        {"{" + action + R"(,"action":3})", "!invalid type: integer `3`, expected enum AgentAction"},
                        {"{" + action + "}", "!missing field `action`"},
                        {R"({"agent":"codex","action":"stop"})", "!missing field `platformApiUrl`"},
                        {"{" + action + R"(,"action":"stop","removeUserData":null})", "!invalid type: null, expected a boolean"},
                        {"{" + action + R"(,"action":"stop","accessToken":null,"sessionName":null})",
                         R"({"agent":"codex","action":"stop","platformApiUrl":"https://platform.example"})"},
                        {"{" + action + R"(,"action":"stop","accessToken":42})", "!invalid type: integer, expected a string"},
                        {"{" + action + R"(,"action":"start","providers":null})", "!invalid type: null, expected a sequence"},
                        {"{" + action + R"(,"action":"start","providers":[{)" + kProvider + R"(},{"id":"p2","baseUrl":"u"}]})",
                         "!missing field `apiKey`"},
                        {"{" + action + R"(,"action":"start","providers":[{)" + kProvider + R"(}]})",
                         R"({"agent":"codex","action":"start","platformApiUrl":"https://platform.example","providers":[)"
                         R"({"id":"p1","agentId":"","modelType":"","mappings":[],"name":"","protocol":"","requestProtocol":null,)"
                         R"("baseUrl":"https://api.example","apiKey":"sk-secret","model":"","enabled":false,"priority":0,"models":[],)"
                         R"("modelPatterns":[],"forceModel":false,"headers":null,"authMode":null,"authName":null,"query":null}]})"},
                        {R"(["codex","upgrade","https://p"])", R"({"agent":"codex","action":"upgrade","platformApiUrl":"https://p"})"},
                        {R"(["codex","upgrade"])", "!invalid length 2, expected struct AgentActionRequest with 13 elements"},
                        {R"(["codex","upgrade","https://p",null,null,null,false,null,null,null,null,null,[],0])",
                         "!invalid length 14, expected struct AgentActionRequest with 13 elements"},
                        {"{" + action + R"(,"action":"stop","action":"stop"})", "!duplicate field `action` at line 1"},
                    }});

  suites.push_back({"TextList", fromValue<std::vector<std::string>>(decodeTextList, json::NoTable{}),
                    {
                        {R"(["/a","/b"])", R"(["/a","/b"])"},
                        {"[]", "[]"},
                        {R"(["/a",null])", "!invalid type: null, expected a string"},
                        {R"({"a":"/a"})", "!invalid type: map, expected a sequence"},
                        {R"("/a")", R"(!invalid type: string "/a", expected a sequence)"},
                        {"null", "!invalid type: null, expected a sequence"},
                    }});

  suites.push_back({"TextMap", fromValue<TextMap>(decodeTextMap, json::NoTable{}),
                    {
                        {R"({"b":"2","a":"1","":"x"})", R"({"":"x","a":"1","b":"2"})"},
                        {"{}", "{}"},
                        {R"({"a":null})", "!invalid type: null, expected a string"},
                        {R"({"a":1})", "!invalid type: integer `1`, expected a string"},
                        {R"(["a"])", "!invalid type: sequence, expected a map"},
                        {R"({"a":"1","a":"2"})", "!duplicate field `a` at line 1"},
                    }});

  return suites;
}

}  // namespace

const std::vector<RecordSuite>& recordSuites() {
  static const std::vector<RecordSuite> suites = makeSuites();
  return suites;
}

}  // namespace orvane::desktop::testing
