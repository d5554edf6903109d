#include "log_formats.h"

namespace scrivel {

DemoLog::DemoLog(LogStream& log, const OutputSettings& settings,
                 std::string* console)
    : destination{log, console, settings.consoleStream},
      format(settings.format(destination)),
      filter{settings.filter, format.sink} {
  out.sink = FiltersNothing(settings.filter) ? format.sink : SinkOf(filter);
  out.keepGoing = settings.keepGoing;
  out.dropping = &log.dropping;
}

}  // namespace scrivel
