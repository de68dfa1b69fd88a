# SPDX-License-Identifier: Apache-2.0
# Sourced by the virtual machines' scripts. The chips are the kernel's
# i2c-stub: one adapter with a chip at each board address, loaded with
# chip_addr=$STUB_CHIPS functionality=$STUB_FUNCTIONALITY (SMBus quick, byte,
# byte data, word data, block data and I2C block). Once it is loaded,
# stub_nodes finds its adapter (STUB_BUS) and makes the device nodes of the
# board's buses lead to it, so that the library opens the paths it always
# opens: the temperature monitors (3, 11), the supplies (12, 13), the fan
# controller (23) and the system EEPROM (0).
STUB_FUNCTIONALITY=0x0f7f0000
STUB_CHIPS=0x1a,0x4d,0x56,0x5a,0x5b

stub_nodes() {
    STUB_BUS=
    for d in /sys/class/i2c-dev/*; do
        if [ "$(cat "$d/name")" = "SMBus stub driver" ]; then
            STUB_BUS=${d##*/i2c-}
            stub_dev=$(cat "$d/dev")
        fi
    done
    for bus in 0 3 11 12 13 23; do
        [ "$bus" = "$STUB_BUS" ] && continue
        rm -f /dev/i2c-$bus
        mknod /dev/i2c-$bus c "${stub_dev%:*}" "${stub_dev#*:}"
    done
}
