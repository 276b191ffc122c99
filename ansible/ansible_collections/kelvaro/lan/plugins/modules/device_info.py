#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: device_info
short_description: List the Kelvaro devices on the managed host's network segments
description:
  - Runs C(kelvaro-cli search --format json) on the managed host and returns the devices that
    answered, each exactly as kelvaro-cli reports it.
  - A broadcast does not cross a router, so the managed host must sit on the devices' segment;
    run the module on one host per site.
  - Changes nothing on the host or on any device; in check mode it searches all the same.
  - No device answering is not a failure; the module then returns an empty list.
version_added: "3.0.0"
author:
  - Kelvaro developers (@kelvaro)
requirements:
  - The C(kelvaro-cli) Debian package on the managed host.
  - UDP port 5002 open to the managed host's firewall for the devices' answers.
options:
  mac:
    description:
      - Return only the devices with these MAC addresses.
      - Any spelling that kelvaro-cli takes, C(00:1A:2B:3C:4D:5E) or C(00-1a-2b-3c-4d-5e); they
        are compared with the devices' addresses whatever the case and separator.
    type: list
    elements: str
  firmware:
    description:
      - Return only the devices with these firmware versions, each MAJOR.MINOR as in the result
        (for example C(3.7)); compared as numbers, so C(3.07) is C(3.7).
    type: list
    elements: str
  drift_from:
    description:
      - Also report how the site differs from this plan or snapshot, a file on the managed host
        or the name of a snapshot that C(kelvaro-cli snapshot) kept there
        (C(kelvaro-cli diff --format json)); returned as RV(drift).
      - A plan with problems fails the task with each problem on its line, as
        C(kelvaro.lan.device_plan) does.
    type: str
extends_documentation_fragment:
  - kelvaro.lan.cli_options.search
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying
      the devices.
    support: full
  diff_mode:
    description: Lists devices only; there is nothing to show a difference of.
    support: none
notes:
  - The search broadcasts to 255.255.255.255; devices on other segments are not seen.
seealso:
  - module: kelvaro.lan.device_address
'''

EXAMPLES = r'''
- name: List every device on the site's segment
  kelvaro.lan.device_info:
  register: found

- name: Look through the device-facing interface only, listening two seconds
  kelvaro.lan.device_info:
    interface: [eth1]
    timeout: 2000
  register: found

- name: Is this one device there?
  kelvaro.lan.device_info:
    mac: 00:1a:2b:3c:4d:5e
  register: one

- name: Devices still on an old firmware
  kelvaro.lan.device_info:
    firmware: ["3.0", "3.1"]
  register: old

- name: What changed on the site since its plan?
  kelvaro.lan.device_info:
    drift_from: /etc/kelvaro/site.csv
  register: site
  failed_when: not site.drift.same

- name: Show their addresses after the next reboot
  ansible.builtin.debug:
    msg: "{{ old.devices | map(attribute='after_reboot_ip') | list }}"
'''

RETURN = r'''
devices:
  description:
    - The devices that answered and pass the filters, sorted by MAC address, then interface; a
      device reached through two interfaces is listed once per interface.
    - Each item has exactly the keys and values of one object of
      C(kelvaro-cli search --format json); the most used are listed below.
  returned: always
  type: list
  elements: dict
  sample:
    - mac: 00-1A-2B-3C-4D-5E
      firmware: "3.7"
      firmware_major: 3
      firmware_minor: 7
      interface: eth1
      sender: 192.0.2.10
      sender_port: 5002
      current_ip: 192.0.2.10
      current_mask: 255.255.255.0
      current_gateway: 192.0.2.1
      after_reboot_ip: 192.0.2.10
      after_reboot_mask: 255.255.255.0
      after_reboot_gateway: 192.0.2.1
      write_protected: false
      duplicate_mac: false
  contains:
    mac:
      description: MAC address, upper-case hex joined by hyphens.
      type: str
      sample: 00-1A-2B-3C-4D-5E
    firmware:
      description: Firmware version, major.minor.
      type: str
      sample: "3.7"
    interface:
      description: The managed host's interface the answer came in through, or null.
      type: str
    current_ip:
      description: The address the device uses now.
      type: str
    after_reboot_ip:
      description: The address the device will use after its next reboot.
      type: str
    after_reboot_mask:
      description: The subnet mask after the next reboot.
      type: str
    after_reboot_gateway:
      description: The gateway after the next reboot.
      type: str
    write_protected:
      description: Whether the device reports write protection (a WP jumper or button).
      type: bool
    duplicate_mac:
      description: Whether another device answered with the same MAC address.
      type: bool
drift:
  description:
    - How the site found differs from O(drift_from), as C(kelvaro-cli diff --format json) gives
      it.
  returned: when O(drift_from) is given
  type: dict
  contains:
    same:
      description: Whether the site is as the plan or snapshot has it.
      type: bool
    compared:
      description: How many devices were expected and found.
      type: int
    devices:
      description:
        - Each device C(gone) (expected, not found), C(new) (found, not expected) or C(changed),
          with its C(mac), C(interface), the plan's C(line), its C(changes) (each C(key),
          C(before), C(after)) and, when found, the C(device).
      type: list
      elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvaro.lan.plugins.module_utils.kelvaro_cli import (
    EXIT_NOT_FOUND, EXIT_SUCCESS, KelvaroCli, error_message, normalize_mac, search_argument_spec,
    search_arguments)


def _firmware_version(text):
    """(major, minor) of a MAJOR.MINOR version, or None."""
    parts = text.strip().split('.')
    if len(parts) != 2 or not all(p.isdigit() for p in parts):
        return None
    return int(parts[0]), int(parts[1])


def main():
    argument_spec = search_argument_spec()
    argument_spec.update(
        mac=dict(type='list', elements='str'),
        firmware=dict(type='list', elements='str'),
        drift_from=dict(type='str'),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)

    wanted_macs = None
    if module.params['mac'] is not None:
        wanted_macs = set()
        for text in module.params['mac']:
            mac = normalize_mac(text)
            if mac is None:
                module.fail_json(msg="mac '%s' is not a MAC address like 00:1A:2B:3C:4D:5E" % text)
            wanted_macs.add(mac)
    wanted_firmware = None
    if module.params['firmware'] is not None:
        wanted_firmware = set()
        for text in module.params['firmware']:
            version = _firmware_version(text)
            if version is None:
                module.fail_json(msg="firmware '%s' is not a version like 3.7" % text)
            wanted_firmware.add(version)

    cli = KelvaroCli(module)
    rc, devices, out, err = cli.run(['search', '--format=json'] + search_arguments(module.params))
    # Nothing found is status 1 with an empty list: an answer, not a failure.
    if not (rc in (EXIT_SUCCESS, EXIT_NOT_FOUND) and isinstance(devices, list)):
        module.fail_json(
            msg=error_message(err, 'kelvaro-cli search ended with status %d' % rc),
            rc=rc, stdout=out, stderr=err)

    if wanted_macs is not None:
        devices = [d for d in devices if normalize_mac(d.get('mac')) in wanted_macs]
    if wanted_firmware is not None:
        devices = [d for d in devices
                   if (d.get('firmware_major'), d.get('firmware_minor')) in wanted_firmware]
    result = dict(changed=False, devices=devices)
    if module.params['drift_from'] is not None:
        # 0: the same, 1: it differs; anything else is trouble. '--' keeps the path an operand.
        rc, drift, out, err = cli.run(['diff', '--format=json'] + search_arguments(module.params) +
                                      ['--', module.params['drift_from']])
        if not (rc in (EXIT_SUCCESS, EXIT_NOT_FOUND) and isinstance(drift, dict)):
            module.fail_json(
                msg=error_message(err, 'kelvaro-cli diff ended with status %d' % rc),
                rc=rc, stdout=out, stderr=err)
        result['drift'] = drift
    module.exit_json(**result)


if __name__ == '__main__':
    main()
