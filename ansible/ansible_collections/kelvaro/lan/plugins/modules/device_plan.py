#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: device_plan
short_description: Put a whole site's plan of addresses into its Kelvaro devices in one run
description:
  - Gives every device of a plan, found by its MAC address on the managed host's segments, the
    IP address, mask and gateway (and, where asked, the address-mode switches) it takes at its
    next reboot, through one C(kelvaro-cli apply) on the managed host. kelvaro-cli searches once,
    writes every row that needs it, and verifies the writes with one more search.
  - The plan reaches kelvaro-cli on its standard input, as the CSV of its plan format; nothing is
    written to the managed host's disk but kelvaro-cli's journal.
  - Idempotent. A row whose device already holds its values is C(unchanged) and is sent nothing;
    a plan with nothing to change sends nothing and reports C(changed=false).
  - In check mode only C(kelvaro-cli apply --dry-run) runs, which searches and sends no Config;
    C(changed) says whether a real run would write.
  - With C(--diff) each device's after-reboot values are shown as found and as requested (in
    check mode) or as verified.
  - Every row is tried. A row that is not done (device not found, refused values, write
    protection, nothing sent, not verified) fails the task once the others were tried, and the
    message names each such row and why. C(changed) is true whenever a write left the host,
    failed or not.
  - A row whose values kelvaro-cli refuses (an address rule, a MAC address or address that two
    rows share) is C(refused) with kelvaro-cli's reason, and the other rows are applied without
    it. A C(plan_csv) or C(plan_file) with such problems is refused as a whole, as
    C(kelvaro-cli apply) refuses it, and nothing is sent.
version_added: "3.0.0"
author:
  - Kelvaro developers (@kelvaro)
requirements:
  - The C(kelvaro-cli) Debian package on the managed host, which must sit on the devices'
    network segment (a broadcast does not cross a router).
options:
  plan:
    description:
      - The rows of the plan, one per device.
      - Exactly one of C(plan), C(plan_file) and C(plan_csv) is given.
    type: list
    elements: dict
    suboptions:
      mac:
        description: The device's MAC address, C(00:1A:2B:3C:4D:5E) or C(00-1A-2B-3C-4D-5E).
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
        description: The gateway it takes at its next reboot; left out, it keeps its own.
        type: str
      interface:
        description:
          - The managed host's interface to reach this device through (the plan's
            C(interface) column), for a kelvaro-cli that takes it.
        type: str
      dhcp:
        description:
          - Whether the device asks a DHCP server for its address after its next reboot (the
            plan's C(dhcp) column). Left out, it keeps its own setting.
          - An Ansible boolean; C(on) and C(off) are taken too.
          - The column is passed only when a row gives a switch, so that a kelvaro-cli without
            the switches still runs every plan that leaves them out.
        type: bool
      autoip:
        description: Whether the device falls back to a link-local address (the C(autoip)
          column). Left out, it keeps its own setting.
        type: bool
      ip_gleaning:
        description: Whether the device takes its address from the first ICMP echo sent to it
          (the C(ip_gleaning) column). Left out, it keeps its own setting.
        type: bool
  plan_file:
    description:
      - A CSV file on the controller in kelvaro-cli's plan format (a header naming the columns
        C(mac), C(ip), C(mask) and optionally C(gateway), then one row per device), looked up
        as M(ansible.builtin.copy) looks up its C(src). The module's action plugin reads it and
        hands its text on as C(plan_csv).
    type: path
  plan_csv:
    description: The plan as the text of a CSV in kelvaro-cli's plan format.
    type: str
  force:
    description:
      - Write values that break an address rule all the same, and send rows to devices that
        report write protection (refused as C(write_protected) otherwise, nothing sent)
        (C(kelvaro-cli apply --force)).
    type: bool
    default: false
  verify:
    description:
      - Search again after the writes to check that each device took its values. Without it
        (C(kelvaro-cli apply --no-verify)) a written row is C(written), not C(verified).
    type: bool
    default: true
extends_documentation_fragment:
  - kelvaro.lan.cli_options.search
  - kelvaro.lan.cli_options.retries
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
  - The devices take the new values at their next reboot; the module does not reboot them.
  - Every write is journalled by kelvaro-cli on the managed host before it is sent; the run's
    writes share C(run_id), which M(kelvaro.lan.device_undo) takes to undo them all.
seealso:
  - module: kelvaro.lan.device_address
  - module: kelvaro.lan.device_undo
'''

EXAMPLES = r'''
- name: Put the site's plan into its devices, through the device-facing interface only
  kelvaro.lan.device_plan:
    plan: "{{ kelvaro_plan }}"
    interface: [eth1]
  register: site

- name: The same from a CSV beside the playbook
  kelvaro.lan.device_plan:
    plan_file: north.csv

- name: Two rows, one keeping its gateway, one turning DHCP off
  kelvaro.lan.device_plan:
    plan:
      - {mac: "00:1A:2B:3C:4D:01", ip: 192.0.2.11, mask: 255.255.255.0, gateway: 192.0.2.1}
      - {mac: "00:1A:2B:3C:4D:02", ip: 192.0.2.12, mask: 255.255.255.0, dhcp: false}

- name: Undo that run later
  kelvaro.lan.device_undo:
    run: "{{ site.run_id }}"
'''

RETURN = r'''
changed:
  description: Whether a write left the host (in check mode, whether one would), failed or not.
  returned: always
  type: bool
run_id:
  description:
    - The journal run of the writes (what C(kelvaro-cli undo --run) and
      M(kelvaro.lan.device_undo) take); null in check mode and when kelvaro-cli kept no journal.
  returned: always
  type: str
  sample: 7b1e22c0d4a95f36
devices:
  description: One entry per row of the plan, in the plan's order.
  returned: always
  type: list
  elements: dict
  contains:
    mac:
      description: The device's MAC address as kelvaro-cli prints it.
      type: str
      sample: 00-1A-2B-3C-4D-01
    ip:
      description: The address the row asks for.
      type: str
      sample: 192.0.2.11
    result:
      description:
        - C(verified) (written and seen by a later search), C(written) (C(verify=false)),
          C(unchanged) (already at its values; nothing sent), C(would_write) (check mode); a row
          not done is C(not_found), C(refused), C(duplicate_mac), C(address_conflict),
          C(write_protected), C(not_sent), C(not_verified) or C(abandoned).
      type: str
      sample: verified
    journal_id:
      description: The row's entry of kelvaro-cli's journal; null when nothing was written.
      type: str
    writes:
      description: How many Config datagrams left the host for this row.
      type: int
    before:
      description: The device's after-reboot ip, mask and gateway (and the switches the row
        sets) as found; null when it was not found.
      type: dict
    after:
      description: The same values as verified after the write, as requested in check mode or
        without verification, and as found for a row not done.
      type: dict
    msg:
      description: The result, with kelvaro-cli's detail of it.
      type: str
      sample: "write_protected: write protection in force; lift it at the device"
summary:
  description:
    - The site's result for a person, one line each, in the plan's order between the count and
      the journal run; a playbook prints it as it is.
    - Each changed value is shown as C(old → new), the others as they are.
  returned: always
  type: list
  elements: str
  sample:
    - "2 device(s) found; plan of 2: 1 changed, 1 unchanged, 0 failed"
    - "00-1A-2B-3C-4D-01 192.0.2.11: verified: ip 192.0.2.201 → 192.0.2.11, mask 255.255.255.0,
      gateway 192.0.2.1"
    - "00-1A-2B-3C-4D-02 192.0.2.12: unchanged"
    - "journal run 7b1e22c0d4a95f36 (kelvaro.lan.undo with kelvaro_undo_run=7b1e22c0d4a95f36
      undoes it)"
'''

import csv
import io

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvaro.lan.plugins.module_utils.kelvaro_cli import (
    SWITCHES, KelvaroCli, device_entry, error_message, finish, in_module_words, normalize_mac,
    run_id, search_argument_spec, search_arguments, switch_values, write_argument_spec,
    write_arguments)

COLUMNS = ('mac', 'ip', 'mask', 'gateway')
SWITCH_NAMES = tuple(switch[0] for switch in SWITCHES)
PLAN_PROBLEM = 'kelvaro.plan-problem/1'


def cell(row, name):
    """A row's value as its plan column holds it: switches as kelvaro-cli's on and off."""
    value = row.get(name)
    if value is None:
        return ''
    if name in SWITCH_NAMES:
        return 'on' if value else 'off'
    return str(value)


def plan_text(rows):
    """The rows as a plan CSV, and the line of the CSV each row begins on. A column beyond the
    four is written only when a row fills it."""
    extra = [name for name in ('interface',) + SWITCH_NAMES
             if any(row.get(name) is not None for row in rows)]
    header = list(COLUMNS) + extra
    out = io.StringIO()
    writer = csv.writer(out, lineterminator='\n')
    writer.writerow(header)
    lines = []
    line = 2
    for row in rows:
        cells = [cell(row, name) for name in header]
        lines.append(line)
        line += 1 + sum(cell.count('\n') for cell in cells)
        writer.writerow(cells)
    return out.getvalue(), lines


class Apply(object):
    def __init__(self, module):
        self.module = module
        self.cli = KelvaroCli(module)
        p = module.params
        self.arguments = (['apply', '--format=json', '--verbose'] + search_arguments(p) +
                          write_arguments(p))
        if module.check_mode:
            self.arguments.append('--dry-run')

    def run(self, text):
        """One kelvaro-cli apply of a plan's text: (result records, None), or (None, the plan's
        problems as (line, why)) when kelvaro-cli refused the plan."""
        rc, records, out, err = self.cli.run(self.arguments + ['-'], data=text)
        problems = [(r.get('line'), in_module_words(r.get('problem'))) for r in records
                    if isinstance(r, dict) and r.get('schema') == PLAN_PROBLEM] \
            if isinstance(records, list) else []
        if isinstance(records, list) and not problems:
            return records, None
        if not problems:
            self.module.fail_json(
                msg=error_message(err, 'kelvaro-cli apply ended with status %d and no result' % rc),
                rc=rc, stdout=out, stderr=err, changed=False)
        return None, problems


def switches_held(entry, switches):
    """A kelvaro-cli that predates the switches passes over their columns: a row it calls done
    whose device reports another setting than the row asks for is not done."""
    if entry['result'] not in ('verified', 'unchanged') or not entry['after']:
        return entry
    missed = [name for name, value in switches.items()
              if entry['after'].get(name) not in (None, value)]
    if missed:
        entry['result'] = 'not_verified'
        entry['msg'] = ('not_verified: the device reports %s after reboot, not as planned; does '
                        'this kelvaro-cli take the address-mode switches?' %
                        ', '.join('%s %s' % (name, entry['after'][name]) for name in missed))
    return entry


def apply_rows(module, apply, rows):
    """Applies a plan given as rows. Rows kelvaro-cli refuses are taken out and the rest applied
    without them, so that every other row is tried."""
    entries = [None] * len(rows)
    pending = list(range(len(rows)))
    run = None
    while pending:
        text, lines = plan_text([rows[i] for i in pending])
        records, problems = apply.run(text)
        if records is None:
            at = dict((line, i) for line, i in zip(lines, pending))
            refused = {}
            for line, why in problems:
                if int(line) not in at:
                    module.fail_json(msg='kelvaro-cli apply refused the plan: %s' % why,
                                     changed=False)
                refused.setdefault(at[int(line)], []).append(why)
            for i, whys in refused.items():
                entries[i] = dict(mac=normalize_mac(rows[i]['mac']) or rows[i]['mac'],
                                  ip=rows[i]['ip'], result='refused', journal_id=None,
                                  writes=0, before=None, after=None,
                                  msg='refused: ' + '; '.join(whys))
            pending = [i for i in pending if i not in refused]
            continue
        run = run_id(records)
        by_line = dict((r.get('line'), r) for r in records if isinstance(r, dict))
        for line, i in zip(lines, pending):
            record = by_line.get(line)
            if record is None:
                # A run cut short (interrupted) reports only the rows it settled.
                record = dict(mac=normalize_mac(rows[i]['mac']), result='not_sent', writes=0,
                              detail='kelvaro-cli reported no result for this row')
            switches = switch_values(rows[i])
            entries[i] = switches_held(device_entry(record, switches), switches)
        break
    return entries, run


def main():
    row_spec = dict(
        mac=dict(type='str', required=True),
        ip=dict(type='str', required=True),
        mask=dict(type='str', required=True),
        gateway=dict(type='str'),
        interface=dict(type='str'),
    )
    row_spec.update((name, dict(type='bool')) for name in SWITCH_NAMES)
    argument_spec = dict(
        plan=dict(type='list', elements='dict', options=row_spec),
        plan_file=dict(type='path'),
        plan_csv=dict(type='str'),
    )
    argument_spec.update(write_argument_spec())
    argument_spec.update(search_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           mutually_exclusive=[('plan', 'plan_file', 'plan_csv')],
                           required_one_of=[('plan', 'plan_file', 'plan_csv')])
    p = module.params
    if p['plan_file'] is not None:
        # The action plugin reads the file on the controller and passes its text as plan_csv.
        module.fail_json(msg='plan_file is read on the controller by the action plugin '
                             'kelvaro.lan.device_plan; give plan_csv to the module alone')
    if p['plan'] is not None and not p['plan']:
        module.exit_json(changed=False, run_id=None, devices=[],
                         summary=['0 device(s) found; plan of 0: nothing to do'])

    apply = Apply(module)
    if p['plan'] is not None:
        entries, run = apply_rows(module, apply, p['plan'])
    else:
        records, problems = apply.run(p['plan_csv'])
        if records is None:
            module.fail_json(msg='kelvaro-cli apply refused the plan; nothing was sent: ' +
                             '; '.join('line %s: %s' % problem for problem in problems),
                             changed=False)
        entries = [device_entry(r) for r in records if isinstance(r, dict)]
        run = run_id(records)
    finish(module, entries, run, 'kelvaro-cli apply', summary='plan')


if __name__ == '__main__':
    main()
