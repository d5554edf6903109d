// The Python module under the `scrivel` package: the library's tables as
// columns (NumPy arrays for numbers and flags, lists of str or bytes for
// text), and one demo's events as JSON Lines text. The global lock is let
// go while the library reads; the threads that read are the library's.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "demo_inputs.h"
#include "library.h"
#include "log_formats.h"

namespace py = pybind11;

namespace scrivel {

namespace {

// A name as the file system spells it: bytes that are no UTF-8 come back
// as os.fsdecode gives them, so that the path opens again.
py::object PathText(std::string_view name) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(
      name.data(), static_cast<Py_ssize_t>(name.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

// Text the readable formats made is ASCII; other text (a model's name, a
// stop's words) keeps what is UTF-8 and marks the rest.
py::object Text(std::string_view text) {
  PyObject* made = PyUnicode_DecodeUTF8(
      text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

// Empty text is None: the field was not there.
py::object TextOrNone(std::string_view text) {
  return text.empty() ? py::none() : Text(text);
}

py::bytes Bytes(std::string_view raw) {
  return py::bytes(raw.data(), raw.size());
}

template <typename Row, typename Field>
py::array_t<std::int64_t> Ints(const std::vector<Row>& rows, Field field) {
  py::array_t<std::int64_t> column(static_cast<py::ssize_t>(rows.size()));
  std::int64_t* at = column.mutable_data();
  for (const Row& row : rows) *at++ = field(row);
  return column;
}

template <typename Row, typename Field>
py::array_t<double> Floats(const std::vector<Row>& rows, Field field) {
  py::array_t<double> column(static_cast<py::ssize_t>(rows.size()));
  double* at = column.mutable_data();
  for (const Row& row : rows) *at++ = field(row);
  return column;
}

template <typename Row, typename Field>
py::array_t<bool> Flags(const std::vector<Row>& rows, Field field) {
  py::array_t<bool> column(static_cast<py::ssize_t>(rows.size()));
  bool* at = column.mutable_data();
  for (const Row& row : rows) *at++ = field(row);
  return column;
}

template <typename Row, typename Field>
py::list Objects(const std::vector<Row>& rows, Field field) {
  py::list column(rows.size());
  Py_ssize_t at = 0;
  // The new list's own slots, each filled once.
  for (const Row& row : rows)
    PyList_SET_ITEM(column.ptr(), at++, py::object(field(row)).release().ptr());
  return column;
}

py::dict DemoColumns(const std::vector<DemoRow>& rows) {
  py::dict columns;
  columns["path"] = Objects(rows, [](auto& r) { return PathText(r.path); });
  columns["member"] = Objects(rows, [](auto& r) -> py::object {
    return r.member.empty() ? py::none() : PathText(r.member);
  });
  columns["kind"] = Objects(rows, [](auto& r) { return TextOrNone(r.kind); });
  columns["protocol"] = Ints(rows, [](auto& r) { return r.protocol; });
  columns["length"] = Floats(rows, [](auto& r) { return r.length; });
  columns["read_whole"] = Flags(rows, [](auto& r) { return r.readWhole; });
  columns["reason"] =
      Objects(rows, [](auto& r) { return TextOrNone(r.reason); });
  columns["sha256"] =
      Objects(rows, [](auto& r) { return TextOrNone(r.sha256); });
  return columns;
}

py::dict LevelColumns(const std::vector<LevelRow>& rows) {
  py::dict columns;
  columns["demo"] = Ints(rows, [](auto& r) { return r.demo; });
  columns["level"] = Ints(rows, [](auto& r) { return r.level; });
  columns["time"] = Floats(rows, [](auto& r) { return r.time; });
  columns["elapsed"] = Floats(rows, [](auto& r) { return r.elapsed; });
  columns["protocol"] = Ints(rows, [](auto& r) { return r.protocol; });
  columns["map"] = Objects(rows, [](auto& r) { return TextOrNone(r.map); });
  columns["title"] = Objects(rows, [](auto& r) { return Text(r.title); });
  columns["title_raw"] =
      Objects(rows, [](auto& r) { return Bytes(r.titleRaw); });
  return columns;
}

py::dict PrintColumns(const std::vector<PrintRow>& rows) {
  py::dict columns;
  columns["demo"] = Ints(rows, [](auto& r) { return r.demo; });
  columns["level"] = Ints(rows, [](auto& r) { return r.level; });
  columns["time"] = Floats(rows, [](auto& r) { return r.time; });
  columns["elapsed"] = Floats(rows, [](auto& r) { return r.elapsed; });
  columns["print_level"] = Ints(rows, [](auto& r) { return r.printLevel; });
  columns["chat"] = Flags(rows, [](auto& r) { return r.chat; });
  columns["team"] = Flags(rows, [](auto& r) { return r.team; });
  columns["text"] = Objects(rows, [](auto& r) { return Text(r.text); });
  columns["raw"] = Objects(rows, [](auto& r) { return Bytes(r.raw); });
  columns["speaker"] =
      Objects(rows, [](auto& r) { return TextOrNone(r.speaker); });
  columns["speaker_slot"] = Ints(rows, [](auto& r) { return r.speakerSlot; });
  return columns;
}

py::dict FragColumns(const std::vector<FragRow>& rows) {
  py::dict columns;
  columns["demo"] = Ints(rows, [](auto& r) { return r.demo; });
  columns["level"] = Ints(rows, [](auto& r) { return r.level; });
  columns["time"] = Floats(rows, [](auto& r) { return r.time; });
  columns["elapsed"] = Floats(rows, [](auto& r) { return r.elapsed; });
  columns["killer"] =
      Objects(rows, [](auto& r) { return TextOrNone(r.killer); });
  columns["killer_slot"] = Ints(rows, [](auto& r) { return r.killerSlot; });
  columns["victim"] =
      Objects(rows, [](auto& r) { return TextOrNone(r.victim); });
  columns["victim_slot"] = Ints(rows, [](auto& r) { return r.victimSlot; });
  columns["means"] = Objects(rows, [](auto& r) { return Text(r.means); });
  columns["suicide"] = Flags(rows, [](auto& r) { return r.suicide; });
  columns["teamkill"] = Flags(rows, [](auto& r) { return r.teamkill; });
  return columns;
}

py::dict ScoreColumns(const std::vector<ScoreRow>& rows) {
  py::dict columns;
  columns["demo"] = Ints(rows, [](auto& r) { return r.demo; });
  columns["level"] = Ints(rows, [](auto& r) { return r.level; });
  columns["map"] = Objects(rows, [](auto& r) { return TextOrNone(r.map); });
  columns["player"] = Objects(rows, [](auto& r) { return Text(r.player); });
  columns["has_frags"] = Flags(rows, [](auto& r) { return r.hasFrags; });
  columns["frags"] = Ints(rows, [](auto& r) { return r.frags; });
  return columns;
}

py::dict PlayerColumns(const std::vector<PlayerRow>& rows) {
  py::dict columns;
  columns["demo"] = Ints(rows, [](auto& r) { return r.demo; });
  columns["player"] = Objects(rows, [](auto& r) { return Text(r.player); });
  columns["player_raw"] =
      Objects(rows, [](auto& r) { return Bytes(r.playerRaw); });
  columns["has_frags"] = Flags(rows, [](auto& r) { return r.hasFrags; });
  columns["frags"] = Ints(rows, [](auto& r) { return r.frags; });
  columns["kills"] = Ints(rows, [](auto& r) { return r.kills; });
  columns["deaths"] = Ints(rows, [](auto& r) { return r.deaths; });
  columns["suicides"] = Ints(rows, [](auto& r) { return r.suicides; });
  columns["teamkills"] = Ints(rows, [](auto& r) { return r.teamkills; });
  return columns;
}

LibrarySettings SettingsOf(int jobs, const std::vector<std::string>& kinds,
                           const std::string& obituaries, bool printRows,
                           bool digests = true) {
  LibrarySettings settings;
  settings.digests = digests;
  settings.jobs = jobs;
  settings.kinds = kinds;
  settings.obituaries = obituaries;
  settings.printRows = printRows;
  return settings;
}

// The paths as bytes, as the file system takes them.
std::vector<std::string> PathBytes(const std::vector<py::object>& paths) {
  py::object fsencode = py::module_::import("os").attr("fsencode");
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const py::object& path : paths)
    names.push_back(fsencode(path).cast<std::string>());
  return names;
}

py::dict ColumnsOf(DemoTables& tables);

py::dict ReadTableColumns(const std::vector<py::object>& paths, int jobs,
                          const std::vector<std::string>& kinds,
                          const std::string& obituaries, bool printRows,
                          bool digests) {
  std::vector<std::string> names = PathBytes(paths);
  LibrarySettings settings =
      SettingsOf(jobs, kinds, obituaries, printRows, digests);
  DemoTables tables;
  std::string error;
  bool read;
  {
    py::gil_scoped_release unlocked;
    read = ReadTables(names, settings, tables, error);
  }
  if (!read) throw py::value_error(error);
  return ColumnsOf(tables);
}

// The tables of one demo in memory, named `name` (whose extension gives
// its kind), as columns.
py::dict ReadBytesColumns(const py::bytes& data, const py::object& name,
                          const std::vector<std::string>& kinds,
                          const std::string& obituaries, bool printRows,
                          bool digests) {
  std::string bytes = data;
  std::string named = PathBytes({name})[0];
  LibrarySettings settings =
      SettingsOf(1, kinds, obituaries, printRows, digests);
  DemoTables tables;
  std::string error;
  bool read;
  {
    py::gil_scoped_release unlocked;
    read = ReadTablesOfBytes(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
        named, settings, tables, error);
  }
  if (!read) throw py::value_error(error);
  return ColumnsOf(tables);
}

// The tables as columns, each table's rows freed once converted.
py::dict ColumnsOf(DemoTables& tables) {
  py::dict columns;
  columns["demos"] = DemoColumns(tables.demos);
  std::vector<DemoRow>().swap(tables.demos);
  columns["levels"] = LevelColumns(tables.levels);
  std::vector<LevelRow>().swap(tables.levels);
  columns["prints"] = PrintColumns(tables.prints);
  std::vector<PrintRow>().swap(tables.prints);
  columns["frags"] = FragColumns(tables.frags);
  std::vector<FragRow>().swap(tables.frags);
  columns["scores"] = ScoreColumns(tables.scores);
  columns["players"] = PlayerColumns(tables.players);
  return columns;
}

// The demos' events that `path` names as JSON Lines text, one event a
// line, as `-f jsonl` logs them (without the run's summary).
py::bytes ReadEventLines(const py::object& path,
                         const std::string& obituaries) {
  std::string name = PathBytes({path})[0];
  LibrarySettings settings = SettingsOf(1, {}, obituaries, true);
  std::string lines;
  std::string error;
  bool read;
  {
    py::gil_scoped_release unlocked;
    LogStream log;
    AttachMemoryLog(log, &lines);
    std::string console;
    std::string errors;
    OutputSettings output;
    output.format = MakeJsonlFormat;
    // As with any option on the command line: a protocol read by a guess
    // is a notice event (its line for standard error is dropped here).
    output.warnings = true;
    Destination destination{log, &console, nullptr, &errors};
    FormatSink format = MakeJsonlFormat(destination, output);
    // The front says a warning once per demo, as the command line's
    // chain does; its line for standard error goes into `errors`.
    FormatFront front;
    front.to = &destination;
    front.format = format.targets;
    front.warningsShown = true;
    read = ReadEvents(name, settings, front, front, error);
    FlushLog(log);
  }
  if (!read) throw py::value_error(error);
  return py::bytes(lines);
}

// The names a list of paths gives, folders searched as the command line
// searches them, each with the reason it cannot be read ("" if it can).
std::vector<std::pair<py::object, std::string>> FindDemos(
    const std::vector<py::object>& paths) {
  DemoInputs inputs;
  for (const std::string& name : PathBytes(paths))
    AddDemoName(name, true, inputs);
  std::vector<std::pair<py::object, std::string>> found;
  for (const DemoName& input : inputs)
    found.emplace_back(PathText(input.name), input.reason);
  return found;
}

}  // namespace

}  // namespace scrivel

PYBIND11_MODULE(_scrivel, module) {
  module.doc() = "Scrivel's reader of Quake demo recordings (see scrivel)";
  module.attr("SCHEMA_VERSION") = scrivel::kTablesSchemaVersion;
  module.def("read_tables", &scrivel::ReadTableColumns, py::arg("paths"),
             py::arg("jobs") = 0, py::arg("kinds") = std::vector<std::string>{},
             py::arg("obituaries") = std::string(),
             py::arg("print_rows") = true, py::arg("digests") = true);
  module.def("read_bytes", &scrivel::ReadBytesColumns, py::arg("data"),
             py::arg("name"), py::arg("kinds") = std::vector<std::string>{},
             py::arg("obituaries") = std::string(),
             py::arg("print_rows") = true, py::arg("digests") = true);
  module.def("read_event_lines", &scrivel::ReadEventLines, py::arg("path"),
             py::arg("obituaries") = std::string());
  module.def("find_demos", &scrivel::FindDemos, py::arg("paths"));
}
