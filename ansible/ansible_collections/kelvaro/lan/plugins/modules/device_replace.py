#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: device_replace
short_description: Give a new Kelvaro device the address, mask, gateway and modes of one that is gone
description:
  - Writes the after-reboot address, subnet mask, gateway and address modes of the device C(old),
    which is gone, into the device C(new), through C(kelvaro-cli replace) on the managed host.
  - C(old)'s values come from the newest of its last verified write in kelvaro-cli's journal on the
    managed host and the snapshots kept there that hold it; C(from_snapshot) names one snapshot.
    C(ip), C(mask), C(gateway) and the switches given go over them.
  - Idempotent. It first asks C(kelvaro-cli replace --dry-run), which searches and sends nothing; a
    new device that already holds the values is left untouched (C(changed=false)).
  - In check mode only the dry run runs and nothing is sent; with C(--diff) the new device's
    after-reboot values as found and as they are to be are shown.
  - The task fails with kelvaro-cli's own message, nothing sent, while C(old) still answers (two
    devices would hold one address), when C(old) and C(new) are one device, when no values are
    known for C(old), or when C(new) reports write protection (unless C(force)).
  - Values are passed to kelvaro-cli as they are; C($NAME) and C(~) in them are not expanded.
version_added: "3.0.0"
author:
  - Kelvaro developers (@kelvaro)
requirements:
  - The C(kelvaro-cli) Debian package on the managed host, which must sit on the device's
    network segment (a broadcast does not cross a router).
options:
  old:
    description: The MAC address of the device that is gone.
    type: str
    required: true
  new:
    description: The MAC address of the device that takes its place.
    type: str
    required: true
  from_snapshot:
    description:
      - Take C(old)'s values from this snapshot only (a kept snapshot's name, or a file on the
        managed host) (C(kelvaro-cli replace --from)).
    type: str
  ip:
    description: The address after reboot, over C(old)'s.
    type: str
  mask:
    description: The subnet mask after reboot, over C(old)'s.
    type: str
  gateway:
    description: The gateway after reboot, over C(old)'s.
    type: str
  force:
    description:
      - Write values that break an address rule, and send to a device that reports write
        protection. Never writes while C(old) still answers.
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
    description: Returns the new device's after-reboot values before and after the write, in
      check mode too.
    support: full
notes:
  - The device takes the new values at its next reboot; the module does not reboot it.
  - The write is journalled on the managed host, naming the device it replaces;
    M(kelvaro.lan.device_undo) with C(journal_id) gives the new device its own values back.
seealso:
  - module: kelvaro.lan.device_address
  - module: kelvaro.lan.device_undo
'''

EXAMPLES = r'''
- name: The unit at line 3 was swapped; give the new one the old one's values
  kelvaro.lan.device_replace:
    old: 02:00:5E:00:01:01
    new: 02:00:5E:00:01:02

- name: The same from the snapshot taken before the handover, through eth1 only
  kelvaro.lan.device_replace:
    old: 02:00:5E:00:01:01
    new: 02:00:5E:00:01:02
    from_snapshot: before-handover
    interface: [eth1]
'''

RETURN = r'''
result:
  description:
    - kelvaro-cli's result. C(verified), C(unchanged) (nothing sent), C(would_write) (check mode),
      or, in a failed task, C(refused), C(not_found), C(address_conflict), C(write_protected),
      C(not_sent) or C(not_verified).
  returned: always
  type: str
  sample: verified
values_from:
  description: Where C(old)'s values came from, as kelvaro-cli words it; null when it gave none.
  returned: always
  type: str
  sample: snapshot line-3, 2026-12-18T03:25:27.764Z
rc:
  description: Exit status of the last kelvaro-cli command run.
  returned: always
  type: int
device:
  description: The new device as found before the write; null when it was not found.
  returned: always
  type: dict
journal_id:
  description: The journal entry of the write on the managed host; null when nothing was written.
  returned: always
  type: str
writes:
  description: How many Config datagrams left the managed host.
  returned: always
  type: int
detail:
  description: kelvaro-cli's detail of the result, or null.
  returned: always
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvaro.lan.plugins.module_utils.kelvaro_cli import (
    KelvaroCli, after_reboot, error_message, requested, search_argument_spec, search_arguments,
    switch_argument_spec, switch_arguments, write_argument_spec, write_arguments)

DONE = ('verified', 'written', 'unchanged')


def main():
    argument_spec = dict(
        old=dict(type='str', required=True),
        new=dict(type='str', required=True),
        from_snapshot=dict(type='str'),
        ip=dict(type='str'),
        mask=dict(type='str'),
        gateway=dict(type='str'),
    )
    argument_spec.update(write_argument_spec(verify=False))
    argument_spec.update(search_argument_spec())
    argument_spec.update(switch_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    p = module.params
    cli = KelvaroCli(module)
    # Options first, each joined to its value; then '--', so that the MAC addresses, whatever
    # they hold, are read as devices and never as options.
    arguments = ['replace', '--format=json']
    for name, option in (('from_snapshot', 'from'), ('ip', 'ip'), ('mask', 'mask'),
                         ('gateway', 'gateway')):
        if p[name] is not None:
            arguments.append('--%s=%s' % (option, p[name]))
    arguments += search_arguments(p) + write_arguments(p) + switch_arguments(p)

    def run(dry_run):
        rc, report, out, err = cli.run(arguments + (['--dry-run'] if dry_run else []) +
                                       ['--', p['old'], p['new']])
        if not isinstance(report, dict) or 'result' not in report:
            module.fail_json(
                msg=error_message(err, 'kelvaro-cli replace ended with status %d and no result'
                                  % rc), rc=rc, stdout=out, stderr=err)
        return rc, report, err

    def outcome(rc, report):
        return dict(result=report.get('result'), values_from=report.get('values_from'), rc=rc,
                    device=report.get('device'), journal_id=report.get('journal_id'),
                    writes=report.get('writes'), detail=report.get('detail'))

    def fail(rc, report, err):
        fallback = 'kelvaro-cli replace: %s: %s' % (report.get('result'),
                                                    report.get('detail') or 'status %d' % rc)
        module.fail_json(msg=error_message(err, fallback), stderr=err,
                         changed=(report.get('writes') or 0) > 0, **outcome(rc, report))

    def diff(report):
        if not report.get('device'):
            return None
        before = after_reboot(report['device'])
        return dict(before=before, after=requested(before, report.get('ip'), report.get('mask'),
                                                   report.get('gateway'), {}))

    rc, report, err = run(dry_run=True)
    if report['result'] == 'unchanged':
        module.exit_json(changed=False, **outcome(rc, report))
    if report['result'] != 'would_write':
        fail(rc, report, err)
    shown = diff(report)
    extra = dict(diff=shown) if module._diff and shown else {}
    if module.check_mode:
        module.exit_json(changed=True, **dict(outcome(rc, report), **extra))
    rc, report, err = run(dry_run=False)
    if report['result'] not in DONE:
        fail(rc, report, err)
    changed = report['result'] != 'unchanged'
    module.exit_json(changed=changed, **dict(outcome(rc, report), **(extra if changed else {})))


if __name__ == '__main__':
    main()
