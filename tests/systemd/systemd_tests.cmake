# SPDX-License-Identifier: Apache-2.0
# The packages of this build (the fixture smartfan_debs) installed with dpkg
# on Debian 12 under systemd in a virtual machine, and the service taken
# through its life there. Like the kernel suite: the plain build only, one
# machine at a time (the kernel suite's lock).
add_test(NAME SystemdVm.PackagesInstalledStartedConfinedPurged
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_systemd_vm.sh ${CMAKE_CURRENT_BINARY_DIR}/systemd-vm
                 ${PACKAGE_DEB_DIR})
set_tests_properties(SystemdVm.PackagesInstalledStartedConfinedPurged PROPERTIES
                     FIXTURES_REQUIRED smartfan_debs TIMEOUT 900 RESOURCE_LOCK udp_port_11000)
