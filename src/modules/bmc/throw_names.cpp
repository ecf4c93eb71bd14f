/*
 * Maps the name a template gives to Throw onto its 16-bit error code by a linear search of a fixed
 * constexpr table of name and code pairs. The table is built at compile time from string literals
 * and ErrorCode constants, so a lookup allocates nothing and touches no shared state. A lookup is
 * an exact, case-sensitive match of the whole name; anything else, including an empty name, yields
 * 0.
 */
#include "modules/bmc/throw_names.h"

#include <string_view>

#include "core/error_codes.h"

namespace Module::BMCConfig {
namespace {

// A row pairs a throwable name with its code; because it holds only a string_view and an integer,
// an array of rows can be constexpr and needs no construction at run time.
struct ThrowName {
  // Views string literals, which live for the whole program, so the view never dangles.
  std::string_view name;
  // Sixteen bits, as ThrowCodeFor returns; brace-initialising a row from a constant that does not
  // fit is a compile error rather than a silent truncation.
  uint16_t code;
};

// Completion-code names first, then the feature errors. Every code is a row of the error
// catalog, so the report knows it; the catalog has no words for most feature errors.
constexpr ThrowName kThrowNames[] = {
    {"RESPONSE_ERROR_RESOURCE_UNAVAILABLE", ErrorCode::kIpmiResourceUnavailable},
    {"RESPONSE_ERROR_INVALID_COMMAND", ErrorCode::kIpmiInvalidCommand},
    {"RESPONSE_ERROR_INVALID_COMMAND_FOR_GIVEN_LUN", ErrorCode::kIpmiInvalidCommandForLun},
    {"RESPONSE_ERROR_TIME_OUT", ErrorCode::kIpmiTimeout},
    {"RESPONSE_ERROR_OUT_OF_SPACE", ErrorCode::kIpmiOutOfSpace},
    {"RESPONSE_ERROR_INVALID_RESERVATION_ID", ErrorCode::kIpmiInvalidReservation},
    {"RESPONSE_ERROR_REQUESTED_SENSOR_DATA_NOT_PRESENT", ErrorCode::kIpmiSensorDataNotPresent},
    {"RESPONSE_ERROR_REQUEST_DATA_TRUNCATED", ErrorCode::kIpmiRequestTruncated},
    {"RESPONSE_ERROR_REQUEST_DATA_LENGTH_INVALID", ErrorCode::kIpmiRequestLengthInvalid},
    {"RESPONSE_ERROR_REQUEST_DATA_FIELD_LENGTH_EXCEEDED", ErrorCode::kIpmiRequestLengthExceeded},
    {"RESPONSE_ERROR_PARAMETER_OUT_OF_RANGE", ErrorCode::kIpmiParameterOutOfRange},
    {"RESPONSE_ERROR_NO_OF_REQUESTED_BYTES", ErrorCode::kIpmiRequestedBytes},
    {"RESPONSE_ERROR_INVALID_DATA_FIELD_IN_REQUEST", ErrorCode::kIpmiInvalidDataField},
    {"RESPONSE_ERROR_ILLEGAL_COMMAND", ErrorCode::kIpmiIllegalCommand},
    {"IPMI_RESPONSE_ERROR", ErrorCode::kIpmiCompletionCode},
    {"ERROR_LAN_IP_SET", ErrorCode::kLanIpSet},
    {"ERROR_LAN_IP_GET", ErrorCode::kLanIpGet},
    {"ERROR_LAN_ALERT_DESTINATION_MAC_GET", ErrorCode::kLanAlertDestinationMacGet},
    {"ERROR_LAN_MAC_GET", ErrorCode::kLanMacGet},
    {"ERROR_LAN_DEFAULTGATEWAYIP_SET", ErrorCode::kLanDefaultGatewayIpSet},
    {"ERROR_LAN_DEFAULTGATEWAYIP_GET", ErrorCode::kLanDefaultGatewayIpGet},
    {"ERROR_LAN_IPTYPE_SET", ErrorCode::kLanIpTypeSet},
    {"ERROR_LAN_IPTYPE_GET", ErrorCode::kLanIpTypeGet},
    {"ERROR_LAN_GET_SUBNETMASK", ErrorCode::kLanGetSubnetMask},
    {"ERROR_LAN_SET_SUBNETMASK", ErrorCode::kLanSetSubnetMask},
    {"ERROR_LAN_SET_BACKUPGATEWAYIP", ErrorCode::kLanSetBackupGatewayIp},
    {"ERROR_USER_SET_PRIVILEGE", ErrorCode::kUserSetPrivilege},
    {"ERROR_USER_SET_PASSWORD", ErrorCode::kUserSetPassword},
    {"ERROR_USER_SET_USERNAME", ErrorCode::kUserSetUsername},
    {"ERROR_LAN_GET_BACKUPGATEWAYIP", ErrorCode::kLanGetBackupGatewayIp},
    {"ERROR_LAN_GET_BACKUPGATEWAYMAC", ErrorCode::kLanGetBackupGatewayMac},
    {"ERROR_LAN_SET_BACKUPGATEWAYMAC", ErrorCode::kLanSetBackupGatewayMac},
    {"ERROR_SEL_RESERVE", ErrorCode::kSelReserve},
    {"ERROR_SEL_CLEAR", ErrorCode::kSelClear},
    {"ERROR_PEF_FILTER_GET", ErrorCode::kPefFilterGet},
    {"ERROR_PEF_POLICY_GET", ErrorCode::kPefPolicyGet},
    {"ERROR_LAN_DEFAULTGATEWAYMAC_GET", ErrorCode::kLanDefaultGatewayMacGet},
    {"ERROR_BMC_TYPE", ErrorCode::kBmcType},
    {"ERROR_CHANNEL_ACCESS_MODE_SET", ErrorCode::kChannelAccessModeSet},
    {"ERROR_SET_PEF_ACTION", ErrorCode::kSetPefAction},
    {"ERROR_LAN_SET_COMMUNITY_STRING", ErrorCode::kLanSetCommunityString},
    {"ERROR_LAN_GET_COMMUNITY_STRING", ErrorCode::kLanGetCommunityString},
    {"ERROR_INVALID_GATEWAY_DATA", ErrorCode::kInvalidGatewayData},
    {"ERROR_PEF_POLICY_EXCEED_NUMBER", ErrorCode::kPefPolicyExceedNumber},
    {"ERROR_SOL_PRIVILEGE_GET", ErrorCode::kSolPrivilegeGet},
    {"ERROR_SOL_PRIVILEGE_SET", ErrorCode::kSolPrivilegeSet},
    {"ERROR_SOL_RETRY_COUNT_GET", ErrorCode::kSolRetryCountGet},
    {"ERROR_SOL_RETRY_COUNT_SET", ErrorCode::kSolRetryCountSet},
    {"ERROR_SOL_RETRY_INTERVAL_GET", ErrorCode::kSolRetryIntervalGet},
    {"ERROR_SOL_RETRY_INTERVAL_SET", ErrorCode::kSolRetryIntervalSet},
    {"ERROR_SOL_PAYLOAD_AUTHENTICATION_GET", ErrorCode::kSolPayloadAuthenticationGet},
    {"ERROR_SOL_PAYLOAD_AUTHENTICATION_SET", ErrorCode::kSolPayloadAuthenticationSet},
    {"ERROR_USER_GET_USERNAME", ErrorCode::kUserGetUsername},
    {"ERROR_CHASSIS_CONTROL_SET", ErrorCode::kChassisControlSet},
    {"ERROR_NOT_VALID_CHANNEL", ErrorCode::kNotValidChannel},
    {"ERROR_GET_SOL_PAYLOADACCESS", ErrorCode::kGetSolPayloadAccess},
    {"ERROR_MAC_ADDRESS", ErrorCode::kMacAddress},
    {"ERROR_USER_GET_PRIVILEGE", ErrorCode::kUserGetPrivilege},
    {"ERROR_LAN_FAILOVER_STATUS", ErrorCode::kLanFailoverStatus},
    {"ERROR_LAN_FAILOVER_SET_FAILED", ErrorCode::kLanFailoverSetFailed},
    {"ERROR_LAN_FAILOVER_NOT_SUPPORTED", ErrorCode::kLanFailoverNotSupported},
    {"ERROR_IPV6_PREFIX_LENGTH_EXCEEDED", ErrorCode::kIpv6PrefixLengthExceeded},
    {"ERROR_IPV6_ADDRESS", ErrorCode::kIpv6Address},
    {"ERROR_IPV6_GATEWAY_ADDRESS", ErrorCode::kIpv6GatewayAddress},
    {"ERROR_IPV6_DESTINATION_ADDRESS_FAILED", ErrorCode::kIpv6DestinationAddressFailed},
    {"ERROR_IPV6_PREFIX_IP_SET", ErrorCode::kIpv6PrefixIpSet},
    {"ERROR_ALREADY_IN_TRANSFER_MODE", ErrorCode::kAlreadyInTransferMode},
    {"ERROR_FILE_SELECTOR_OUT_OF_RANGE", ErrorCode::kFileSelectorOutOfRange},
    {"ERROR_INVALID_DATA_FIELD", ErrorCode::kInvalidDataField},
    {"ERROR_LOG_FILE_READ_ERROR", ErrorCode::kLogFileReadError},
    {"ERROR_INVALID_COMMAND_DUE_TO_WRONG_STATE", ErrorCode::kInvalidCommandDueToWrongState},
    {"ERROR_OFFSET_AND_LENGTH_OUT_OF_RANGE", ErrorCode::kOffsetAndLengthOutOfRange},
    {"ERROR_IPV6_STATUS_GET", ErrorCode::kIpv6StatusGet},
    {"ERROR_IPV6_STATUS_SET", ErrorCode::kIpv6StatusSet},
    {"ERROR_IPV6_SOURCE_GET", ErrorCode::kIpv6SourceGet},
    {"ERROR_IPV6_SOURCE_SET", ErrorCode::kIpv6SourceSet},
    {"ERROR_IPV6_PREFIX_LENGTH_GET", ErrorCode::kIpv6PrefixLengthGet},
    {"ERROR_IPV6_PREFIX_LENGTH_SET", ErrorCode::kIpv6PrefixLengthSet},
    {"ERROR_IPV6_IP_GET", ErrorCode::kIpv6IpGet},
    {"ERROR_IPV6_IP_SET", ErrorCode::kIpv6IpSet},
    {"ERROR_IPV6_GATEWAY_IP_GET", ErrorCode::kIpv6GatewayIpGet},
    {"ERROR_IPV6_GATEWAY_IP_SET", ErrorCode::kIpv6GatewayIpSet},
    {"ERROR_IPV6_DESTINATION_IP_GET", ErrorCode::kIpv6DestinationIpGet},
    {"ERROR_IPV6_DESTINATION_IP_SET", ErrorCode::kIpv6DestinationIpSet},
    {"ERROR_BAUD_RATE_NOT_SUPPORTED", ErrorCode::kBaudRateNotSupported},
    {"ERROR_CR_CONFIGURATION_SET", ErrorCode::kCrConfigurationSet},
    {"ERROR_DATABUFFERGET", ErrorCode::kDataBufferGet},
    {"ERROR_LOCKFRONTPANEL", ErrorCode::kFrontPanelLock},
    {"ERROR_NOT_A_PMBUS_POWER_SUPPLY", ErrorCode::kNotAPmbusPowerSupply},
    {"ERROR_INVALID_PARAMETERS", ErrorCode::kInvalidParameters},
};

}  // namespace

// Scans the rows in table order and returns the first whose name equals the argument, so the
// completion-code rows are tried before the feature errors. For example "ERROR_SEL_CLEAR" returns
// ErrorCode::kSelClear after passing over the rows before it, while "error_sel_clear", or
// "ERROR_SEL_CLEAR " with a trailing space, matches no row and returns 0. The cost is at most one
// comparison per row.
uint16_t ThrowCodeFor(const std::string& name) {
  for (const ThrowName& n : kThrowNames) {
    // Comparing a string_view with a std::string compares lengths and characters, with no
    // allocation.
    if (n.name == name) return n.code;
  }
  // 0 doubles as the not-found answer, so a caller cannot tell an unknown name from a row whose
  // code were 0. Every name in the table is distinct, so the row order decides only how many
  // comparisons a lookup takes, never which code it returns.
  return 0;
}

}  // namespace Module::BMCConfig
