#include <cstdio>
#include <map>

#include "shell/error_report.h"

namespace {

struct ErrorRow {
  int32_t code;
  const char* message;
};

// Codes of the query core and the modules, with the words the user sees.
const ErrorRow kGeneralErrors[] = {
    {1001, "Invalid Query"},
    {1002, "Error in memory mapping from memory map driver"},
    {1006, "Out of memory"},
    {1007, "Error in opening device \"%s\""},
    {1008, "Error in locking the memory failed"},
    {1009, "Error in mapping physical to virtual memory"},
    {1010, "Error in mapping virtual to physical memory"},
    {1025, "time and date format is incorrect"},
    {1026, "BMC Interface Error (OR) Microcontroller not found in system."},
    {1040, "Invalid File Name. Give ini, INI, scf or SCF as an extension of file name"},
    {1041, "Given path doesnot exist"},
    {1042, "Unable to get the system info from system, Cant proceed restore"},
    {1043, "Unable to get the system info from file, Cant proceed restore"},
    {1044, "Platform of given system doesnt match with platform of system in INI file"},
    {1045, "Firmware of given system doesnt match with firmware of system in INI file"},
    {1046, "File Not Present. Please check if you have given the correct filename"},
    {1121, "HSC not present."},
    {1122, "HSC doesn't have pia and opcode area."},
    {1123, "Could not enter FW transfer mode"},
    {1124, "Could not exit FW transfer mode"},
    {1125, "Error in loading firmware Configuration from system"},
    {1126, "Update failure"},
    {1127, "Firmware update file not found."},
    {1128, "ME not present."},
    {1129, "LCP not present."},
    {1130, "LCP doesn't have pia area."},
    {1131, "QVB not present."},
    {1136, "Error reading from file"},
    {1161, "Insufficient memory in the system."},
    {1170, "Error reading from file"},
    {1171, "Invalid firmware update file."},
    {1172, "Invalid Parameters."},
    {1173, "Platform check failed."},
    {1174, "Unable to downrev FW."},
    {1181, "Area Not Present"},
    {1182, "Controller Not Present"},
    {1184, nullptr},  // the reserved-error text with its own number
    {1220, "Verify failure"},
    {1221, "Unknown Boot Device Info Block."},
    {1222, "Unknown Opcode Device Info Block."},
    {1223, "Unknown PIA header."},
    {1224, "Unsupported extended segment address record"},
    {1225, "Unsupported start segment address record."},
    {1226, "Unsupported start linear address record"},
    {1227, "Unknown record type."},
    {1228, "No areas to update."},
    {1229, "No areas to verify."},
    {1230, "Verify byte mismatch."},
    {1231, "Set segment error."},
    {1232, "Read error."},
    {1233, "Write error."},
    {1234, "Data records before extended linear address record."},
    {1235, "Multiple extended linear address records for the same address."},
    {1236, "Extended linear address record out of range."},
    {1237, "Get mode error."},
    {1238, "Get version error."},
    {1239, "Range checksum error."},
    {1240, "Unexpected command returned from IPMI read."},
    {1241, "Completion code error."},
    {1242, "Unable to get IPMI message."},
    {1243, "Set segment failure"},
    {1244, "Data buffer get failure."},
    {1245, "Unable to lock or unlock the front panel."},
    {1246, "Failed to restore non volatile configuration."},
    {1247, "Controller is busy."},
    {1257, "CRC Mismatch"},
    {1274, "IPMI Driver Init Failed"},
    {1358, "Update Forbidden by Policy"},
    {2015, "Completion code error."},
    {2033, "Read BMC update key failed."},
    {2034, "Enter BMC update mode failed."},
    {2035, "Exit BMC update mode failed."},
    {2036, "Start BMC update transfer failed."},
    {2037, "Finish BMC update transfer failed."},
    {2038, "Attach BMC USB device failed."},
    {2039, "Detach BMC USB device failed."},
    {2040, "Set BMC update file name failed."},
    {2041, "Get BMC update status failed."},
    {2042, "Set BMC update options failed."},
    {2043, "Write BMC file failed."},
    {2044, "Invalid BMC update control operation."},
    {2045, "Transfer BMC image failed."},
};

// Codes of an operator's refusal at a prompt, and of a refused downgrade.
const ErrorRow kAbortErrors[] = {
    {2000, "User aborted setting the action."},
    {2001, "User aborted setting the area(s)."},
    {2002, "User aborted setting the filename."},
    {2018, "BMC downgrade is not allowed."},
};

struct ExitRow {
  int32_t code;
  int status;
};

// What scripts see; every code not listed exits with kOtherErrorStatus.
const ExitRow kExitStatuses[] = {
    {1172, 1},  {1136, 2},  {1170, 2},  {1126, 3},  {1171, 3},  {1182, 4},  {1274, 4},
    {1358, 5},  {1123, 6},  {1124, 7},  {2000, 8},  {2001, 9},  {2002, 10}, {1234, 11},
    {1235, 11}, {1236, 11}, {1243, 11}, {1121, 12}, {1128, 12}, {1129, 12}, {2015, 13},
    {1244, 14}, {1245, 15},
};
constexpr int kOtherErrorStatus = 16;

std::map<int32_t, std::string> g_generalErrors;
std::map<int32_t, std::string> g_abortErrors;

std::string ReservedErrorText(int32_t code) {
  char text[64];
  std::snprintf(text, sizeof text, "Reserved Error (Error Code: %d)", code);
  return text;
}

template <size_t N>
void Fill(std::map<int32_t, std::string>& table, const ErrorRow (&rows)[N]) {
  table.clear();
  for (const ErrorRow& row : rows) {
    table[row.code] = row.message ? row.message : ReservedErrorText(row.code);
  }
}

}  // namespace

void BuildErrorTables() {
  Fill(g_generalErrors, kGeneralErrors);
  Fill(g_abortErrors, kAbortErrors);
}

std::string ErrorText(int32_t code) {
  for (const auto* table : {&g_generalErrors, &g_abortErrors}) {
    auto it = table->find(code);
    if (it != table->end()) return it->second;
  }
  return ReservedErrorText(code);
}

int ExitStatusForError(int32_t code) {
  for (const ExitRow& row : kExitStatuses) {
    if (row.code == code) return row.status;
  }
  return kOtherErrorStatus;
}
