# -*- coding: utf-8 -*-
# The controller's half of kelvaro.lan.device_plan: a plan_file lies on the controller, so it is
# read here and its text handed to the module as plan_csv; everything else is the module's.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.errors import AnsibleActionFail, AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

# kelvaro-cli reads no plan larger than this.
MAX_PLAN_BYTES = 1 << 20


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        arguments = dict(self._task.args)
        plan_file = arguments.pop('plan_file', None)
        if plan_file is not None:
            if arguments.get('plan') is not None or arguments.get('plan_csv') is not None:
                raise AnsibleActionFail('plan, plan_file and plan_csv exclude each other')
            try:
                path = self._find_needle('files', plan_file)
                with open(path, 'rb') as source:
                    data = source.read(MAX_PLAN_BYTES + 1)
            except (AnsibleError, IOError, OSError) as error:
                raise AnsibleActionFail('cannot read the plan_file %s: %s'
                                        % (plan_file, to_text(error)))
            if len(data) > MAX_PLAN_BYTES:
                raise AnsibleActionFail('the plan_file %s is larger than 1 MiB' % plan_file)
            arguments['plan_csv'] = to_text(data, errors='surrogate_or_strict')
        result.update(self._execute_module(module_name='kelvaro.lan.device_plan',
                                           module_args=arguments, task_vars=task_vars))
        return result
