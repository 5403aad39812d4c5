// The library's optional, process-wide debug log. When the common
// configuration file switches it on, every WriteLog call appends one
// time-stamped line to Log\<module file name>_<process id>.log beside the
// module that holds this code. WriteLog never raises and, with the switch
// off, costs one test.
#pragma once

#include <string>
#include <string_view>

// One line "[yyyy-mm-dd hh:mm:ss.zzz][thread id]  message\r\n"; an empty
// message writes nothing.
void WriteLog(std::string_view message);

namespace SimpleLog {

// Creates the lock and reads the switch from the Windows folder's drive
// "\Talwick\Common\KDConfig.ini" (section "system", key "debugswitch", on
// only for "1"). Called once when the module is loaded.
void Initialize();
// The same with another configuration file, for tests.
void InitializeFromConfigFile(const std::string& configFile);
// Writes the separator line when the switch is on, closes the file and
// releases the lock. Called once when the module is unloaded.
void Finalize();

bool IsSwitchOn();
// The file the log writes, or would write: <module folder>Log\<name>_<pid>.log.
std::string LogFilePath();

}  // namespace SimpleLog
