# SPDX-License-Identifier: Apache-2.0
# The packages of this build (the fixture smartfan_debs) installed with dpkg
# on Debian 12 under systemd in a virtual machine, and the service taken
# through its life there. Like the kernel suite: the plain build only; the
# machine's heartbeats stay on its own loopback, so it needs no lock.
add_test(NAME SystemdVm.PackagesInstalledStartedConfinedPurged
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_systemd_vm.sh ${CMAKE_CURRENT_BINARY_DIR}/systemd-vm
                 ${PACKAGE_DEB_DIR})
set_tests_properties(SystemdVm.PackagesInstalledStartedConfinedPurged PROPERTIES
                     FIXTURES_REQUIRED smartfan_debs TIMEOUT 900 COST 150)
