import { describe, expect, it, vi } from 'vitest';
import { createAppStore } from '../store/appStore';
import { firstCalls } from '../store/state';
import { createBridgeApi, type LarkpostBridge } from './commands';
import { askEarly, takeEarlyAnswer } from './earlyAnswers';

function bridgeAnswering(answer: (name: string) => unknown) {
  const calls: string[] = [];
  const bridge: LarkpostBridge = {
    invoke: vi.fn(async (name: string, args: object) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      return answer(name);
    }),
    listen: vi.fn(async () => 1),
    unlisten: vi.fn(),
  };
  return { bridge, calls };
}

describe('early answers', () => {
  it('gives an early call its answer once, for the same arguments only', async () => {
    const { bridge, calls } = bridgeAnswering((name) => `answer of ${name}`);
    askEarly(bridge, [['get_setting', { key: 'theme' }]]);
    expect(takeEarlyAnswer('get_setting', { key: 'font' })).toBeUndefined();
    await expect(takeEarlyAnswer('get_setting', { key: 'theme' })).resolves.toBe('answer of get_setting');
    expect(takeEarlyAnswer('get_setting', { key: 'theme' })).toBeUndefined();
    expect(calls).toEqual(['get_setting {"key":"theme"}']);
  });

  it('hands an early failure to the call that takes it', async () => {
    const bridge: LarkpostBridge = { invoke: async () => Promise.reject('locked'), listen: async () => 1, unlisten: () => undefined };
    askEarly(bridge, [['list_accounts', {}]]);
    await expect(createBridgeApi(bridge).listAccounts()).rejects.toBe('locked');
  });

  it('the store starts with exactly the calls sent early, none asked twice', async () => {
    const lists = new Set(['list_accounts', 'list_folders', 'list_drafts', 'list_signatures', 'signature_defaults', 'list_messages', 'list_pinned']);
    const { bridge, calls } = bridgeAnswering((name) => (lists.has(name) ? [] : null));
    askEarly(bridge, firstCalls);
    const store = createAppStore(createBridgeApi(bridge), { afterFirstPaint: (run) => run() });
    await store.getState().init();
    const sentEarly = firstCalls.map(([name, args]) => `${name} ${JSON.stringify(args)}`);
    expect(calls.slice(0, sentEarly.length)).toEqual(sentEarly);
    expect(new Set(calls).size).toBe(calls.length);
    for (const [name, args] of firstCalls) expect(takeEarlyAnswer(name, args)).toBeUndefined();
  });
});
