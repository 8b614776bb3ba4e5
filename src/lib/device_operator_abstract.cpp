#include "device_operator_abstract.h"

#include "transport_abstract.h"

OperationResult DeviceOperatorAbstract::deploy(const std::string&, const std::string&,
                                               const std::string&) {
  throw NotImplementedError("DeviceOperatorAbstract::deploy");
}
OperationResult DeviceOperatorAbstract::init(const std::string&, const std::string&,
                                             const std::string&) {
  throw NotImplementedError("DeviceOperatorAbstract::init");
}
OperationResult DeviceOperatorAbstract::set_launcher(bool) {
  throw NotImplementedError("DeviceOperatorAbstract::set_launcher");
}
OperationResult DeviceOperatorAbstract::clear_data() {
  throw NotImplementedError("DeviceOperatorAbstract::clear_data");
}
OperationResult DeviceOperatorAbstract::reboot() {
  throw NotImplementedError("DeviceOperatorAbstract::reboot");
}
OperationResult DeviceOperatorAbstract::setting() {
  throw NotImplementedError("DeviceOperatorAbstract::setting");
}
Manufacturer DeviceOperatorAbstract::get_device_manufacturer() {
  throw NotImplementedError("DeviceOperatorAbstract::get_device_manufacturer");
}
OperationResult DeviceOperatorAbstract::screenshot() {
  throw NotImplementedError("DeviceOperatorAbstract::screenshot");
}

OperationResult DeviceOperatorAbstract::export_diagnostics(const DiagnosticContext&) {
  throw NotImplementedError("DeviceOperatorAbstract::export_diagnostics");
}

OperationResult DeviceOperatorAbstract::flash_screen() {
  throw NotImplementedError("DeviceOperatorAbstract::flash_screen");
}

OperationResult DeviceOperatorAbstract::health_check() {
  throw NotImplementedError("DeviceOperatorAbstract::health_check");
}
