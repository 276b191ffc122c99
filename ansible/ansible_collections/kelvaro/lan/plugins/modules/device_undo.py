#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: device_undo
short_description: Undo a journalled write, or a whole run of writes, of Kelvaro devices
description:
  - Writes back into each device what a journalled write replaced, and verifies it, through
    C(kelvaro-cli undo) on the managed host, whose journal holds the writes.
  - C(run) undoes every write of a run (the C(run_id) of M(kelvaro.lan.device_plan)); C(id)
    undoes one journal entry (the C(journal_id) of a device).
  - In check mode only C(kelvaro-cli undo --dry-run) runs, which searches and sends nothing.
  - A device written again since, or whose values are no longer the ones the entry wrote, is
    C(refused) (kelvaro-cli will not overwrite a later change) unless C(force); so undoing the
    same run twice refuses its rows the second time.
  - Every row is tried; a row not done fails the task afterwards, naming each such row and why.
    C(changed) is true whenever a write left the host, failed or not.
version_added: "3.0.0"
author:
  - Kelvaro developers (@kelvaro)
requirements:
  - The C(kelvaro-cli) Debian package on the managed host that made the writes.
options:
  run:
    description: The journal run to undo, every write of it. Exactly one of C(run) and C(id).
    type: str
  id:
    description: The journal entry of the one write to undo.
    type: str
  force:
    description: Undo also a write that a later change overwrote (C(kelvaro-cli undo --force)).
    type: bool
    default: false
  verify:
    description: Search again after the writes to check them (without it, C(--no-verify)).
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
seealso:
  - module: kelvaro.lan.device_plan
'''

EXAMPLES = r'''
- name: Undo a site's run of device_plan
  kelvaro.lan.device_undo:
    run: 7b1e22c0d4a95f36

- name: Undo one device's write
  kelvaro.lan.device_undo:
    id: 3f9c0a1b2c3d4e5f
'''

RETURN = r'''
changed:
  description: Whether a write left the host (in check mode, whether one would), failed or not.
  returned: always
  type: bool
run_id:
  description: The journal run of the undo itself (an undo of a run is a run, and can be
    undone in turn); null for the undo of one entry and in check mode.
  returned: always
  type: str
devices:
  description: One entry per write undone, with the keys of M(kelvaro.lan.device_plan)'s
    devices and C(undoes), the journal entry undone.
  returned: always
  type: list
  elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvaro.lan.plugins.module_utils.kelvaro_cli import (
    KelvaroCli, device_entry, error_message, finish, run_id, search_argument_spec,
    search_arguments, write_argument_spec, write_arguments)


def main():
    argument_spec = dict(
        run=dict(type='str'),
        id=dict(type='str'),
    )
    argument_spec.update(write_argument_spec())
    argument_spec.update(search_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           mutually_exclusive=[('run', 'id')], required_one_of=[('run', 'id')])
    p = module.params
    arguments = ['undo', '--format=json', '--verbose'] + search_arguments(p) + write_arguments(p)
    if module.check_mode:
        arguments.append('--dry-run')
    # Each value joined to its option, or after '--': never read as an option of its own.
    arguments += ['--run=' + p['run']] if p['run'] is not None else ['--', p['id']]

    rc, records, out, err = KelvaroCli(module).run(arguments)
    if rc == 0 and not out.strip():
        # Every entry sent nothing in its time (kelvaro-cli warned of each): nothing to write back.
        module.exit_json(changed=False, run_id=None, devices=[])
    if not isinstance(records, list):
        module.fail_json(
            msg=error_message(err, 'kelvaro-cli undo ended with status %d and no result' % rc),
            rc=rc, stdout=out, stderr=err, changed=False)
    entries = [device_entry(r) for r in records if isinstance(r, dict)]
    finish(module, entries, run_id(records) if p['run'] is not None else None,
           'kelvaro-cli undo')


if __name__ == '__main__':
    main()
