#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: device_address
short_description: Set the IP address, mask and gateway a Kelvaro device takes at its next reboot
description:
  - Puts an address, subnet mask and gateway into one device, found by its MAC address on the
    managed host's segments, through C(kelvaro-cli set) on the managed host.
  - Idempotent. It first asks C(kelvaro-cli set --dry-run), which searches and sends nothing; a
    device whose after-reboot address, mask and gateway already equal the request is left
    untouched (C(changed=false)). Otherwise it writes with C(kelvaro-cli set), which searches
    again and verifies that the device took the values.
  - In check mode only the dry run runs and nothing is sent to the device; C(changed) says whether
    a real run would write.
  - With C(--diff) the after-reboot values as found and as requested are shown.
  - The task fails with kelvaro-cli's own message when the device is not found, its MAC address
    answers twice, the values are refused or clash with another device's address, nothing could
    be sent, or the write was not verified. A device that reports write protection fails with the
    message that says how to lift the protection at the device, and nothing is sent to it unless
    C(force) is set.
  - A failed task whose write left the managed host (not verified, or abandoned) is
    C(changed=true), since the device may have taken part of it.
  - Values are passed to kelvaro-cli as they are; C($NAME) and C(~) in them are not expanded.
  - To put a whole site's plan into its devices, M(kelvaro.lan.device_plan) does it in one
    kelvaro-cli run, far faster than a loop over this module.
version_added: "3.0.0"
author:
  - Kelvaro developers (@kelvaro)
requirements:
  - The C(kelvaro-cli) Debian package on the managed host, which must sit on the device's
    network segment (a broadcast does not cross a router).
options:
  mac:
    description:
      - The device's MAC address, C(00:1A:2B:3C:4D:5E) or C(00-1A-2B-3C-4D-5E), either case.
    type: str
    required: true
  ip:
    description: The IP address the device takes at its next reboot.
    type: str
    required: true
  mask:
    description: The subnet mask the device takes at its next reboot.
    type: str
    required: true
  gateway:
    description:
      - The gateway the device takes at its next reboot.
      - Left out, the device keeps its own gateway.
    type: str
  force:
    description:
      - Write values that break an address rule all the same (C(kelvaro-cli set --force)), such
        as a mask with holes, a network or broadcast address, or a gateway outside the subnet;
        and send to a device that reports write protection (refused otherwise, nothing sent).
    type: bool
    default: false
extends_documentation_fragment:
  - kelvaro.lan.cli_options.search
  - kelvaro.lan.cli_options.retries
  - kelvaro.lan.cli_options.switches
attributes:
  check_mode:
    description: Can run in check mode and return changed status prediction without modifying
      the devices.
    support: full
  diff_mode:
    description: Returns each device's after-reboot values before and after the write, in
      check mode too.
    support: full
notes:
  - The device takes the new values at its next reboot; the module does not reboot it.
  - Every write is journalled by kelvaro-cli on the managed host before it is sent, so that it
    can be undone; C(journal_id) names the entry.
seealso:
  - module: kelvaro.lan.device_info
'''

EXAMPLES = r'''
- name: Give a device its address, mask and gateway
  kelvaro.lan.device_address:
    mac: 00:1A:2B:3C:4D:5E
    ip: 192.0.2.10
    mask: 255.255.255.0
    gateway: 192.0.2.1

# For a whole site's plan, kelvaro.lan.device_plan is far faster: one kelvaro-cli run for all rows.
- name: Put a few devices' addresses in, through the device-facing interface only
  kelvaro.lan.device_address:
    mac: "{{ item.mac }}"
    ip: "{{ item.ip }}"
    mask: "{{ item.mask }}"
    gateway: "{{ item.gateway | default(omit) }}"
    interface: [eth1]
    retries: 4
  loop: "{{ kelvaro_plan }}"
  loop_control:
    label: "{{ item.mac }}"

- name: A gateway outside the subnet, on purpose
  kelvaro.lan.device_address:
    mac: 00-1a-2b-3c-4d-5f
    ip: 192.0.2.11
    mask: 255.255.255.0
    gateway: 198.51.100.1
    force: true
'''

RETURN = r'''
result:
  description:
    - kelvaro-cli's result. C(verified) (written and seen by a later search), C(unchanged) (the
      device already held the values; nothing sent), C(would_write) (check mode), or, in a failed
      task, C(not_found), C(refused), C(duplicate_mac), C(address_conflict), C(write_protected),
      C(not_sent), C(not_verified) or C(abandoned).
  returned: always
  type: str
  sample: verified
verified:
  description: Whether this run wrote the device and a later search showed the requested values.
  returned: always
  type: bool
  sample: true
rc:
  description: Exit status of the last kelvaro-cli command run (the real write, else the dry run).
  returned: always
  type: int
  sample: 0
device:
  description:
    - The device as found before the write, with the keys of
      C(kelvaro.lan.device_info)'s devices; null when it was not found.
  returned: always
  type: dict
  sample:
    mac: 00-1A-2B-3C-4D-5E
    after_reboot_ip: 192.0.2.99
    after_reboot_mask: 255.255.255.0
    after_reboot_gateway: 192.0.2.1
verified_device:
  description: The device as the search that verified the write found it; null without such a
    search.
  returned: always
  type: dict
journal_id:
  description: The entry of kelvaro-cli's write journal on the managed host; null when nothing
    was written.
  returned: always
  type: str
writes:
  description: How many Config datagrams left the managed host; C(changed) is true whenever
    this is above 0, failed or not.
  returned: always
  type: int
  sample: 1
detail:
  description: kelvaro-cli's detail of the result, or null.
  returned: always
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvaro.lan.plugins.module_utils.kelvaro_cli import (
    KelvaroCli, after_reboot, error_message, in_module_words, requested, search_argument_spec,
    search_arguments, switch_argument_spec, switch_arguments, switch_values, write_argument_spec,
    write_arguments)

# Results of a real write that end well; any other fails the task.
DONE = ('verified', 'written', 'unchanged')


class Write(object):
    def __init__(self, module):
        self.module = module
        self.cli = KelvaroCli(module)
        p = module.params
        # Options first, each joined to its value; then '--', so that the MAC address, whatever it
        # holds, is read as the device and never as an option.
        self.arguments = ['set', '--format=json', '--ip=' + p['ip'], '--mask=' + p['mask']]
        if p['gateway'] is not None:
            self.arguments.append('--gateway=' + p['gateway'])
        self.arguments += search_arguments(p) + write_arguments(p) + switch_arguments(p)
        self.switches = switch_values(p)

    def run(self, dry_run):
        arguments = self.arguments + (['--dry-run'] if dry_run else [])
        rc, report, out, err = self.cli.run(arguments + ['--', self.module.params['mac']])
        if not isinstance(report, dict) or 'result' not in report:
            self.module.fail_json(
                msg=error_message(err, 'kelvaro-cli set ended with status %d and no result' % rc),
                rc=rc, stdout=out, stderr=err)
        return rc, report, err

    def outcome(self, rc, report):
        return dict(
            result=report.get('result'),
            verified=report.get('result') == 'verified',
            rc=rc,
            device=report.get('device'),
            verified_device=report.get('verified_device'),
            journal_id=report.get('journal_id'),
            writes=report.get('writes'),
            detail=in_module_words(report.get('detail')),
        )

    def fail(self, rc, report, err):
        fallback = 'kelvaro-cli set: %s: %s' % (report.get('result'),
                                                in_module_words(report.get('detail')) or
                                                'status %d' % rc)
        # A write that left the host may have been taken, whatever became of it after.
        self.module.fail_json(msg=error_message(err, fallback), stderr=err,
                              changed=(report.get('writes') or 0) > 0, **self.outcome(rc, report))

    def diff(self, report):
        device = report.get('device')
        if not device:
            return None
        before = after_reboot(device, self.switches)
        after = requested(before, report.get('ip'), report.get('mask'), report.get('gateway'),
                          self.switches)
        return dict(before=before, after=after)


def main():
    argument_spec = dict(
        mac=dict(type='str', required=True),
        ip=dict(type='str', required=True),
        mask=dict(type='str', required=True),
        gateway=dict(type='str'),
    )
    argument_spec.update(write_argument_spec(verify=False))
    argument_spec.update(search_argument_spec())
    argument_spec.update(switch_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    write = Write(module)

    # The dry run decides: a device already at the values is left alone, and one that cannot be
    # written (absent, write-protected, refused values) is sent nothing, in check mode or not.
    rc, report, err = write.run(dry_run=True)
    result = report['result']
    if result == 'unchanged':
        module.exit_json(changed=False, **write.outcome(rc, report))
    if result != 'would_write':
        write.fail(rc, report, err)
    if module.check_mode:
        diff = write.diff(report)
        extra = dict(diff=diff) if module._diff and diff else {}
        module.exit_json(changed=True, **dict(write.outcome(rc, report), **extra))

    diff = write.diff(report)
    rc, report, err = write.run(dry_run=False)
    if report['result'] not in DONE:
        write.fail(rc, report, err)
    changed = report['result'] != 'unchanged'
    extra = dict(diff=diff) if module._diff and changed and diff else {}
    module.exit_json(changed=changed, **dict(write.outcome(rc, report), **extra))


if __name__ == '__main__':
    main()
