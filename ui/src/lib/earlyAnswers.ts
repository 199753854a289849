import type { LarkpostBridge } from './commands';

// Calls sent by the page's first, small script while the main one is still being read, and the
// answers kept for the main script's own calls: the back end answers them meanwhile.
const early = new Map<string, Promise<unknown>>();

const keyOf = (command: string, args: object) => `${command} ${JSON.stringify(args)}`;

/** Sends each call at once and keeps its answer for the first later call with the same arguments. */
export function askEarly(bridge: LarkpostBridge, calls: ReadonlyArray<readonly [string, object]>) {
  for (const [command, args] of calls) {
    const answer = bridge.invoke(command, args);
    // A failure is the taker's to see; an answer nobody takes fails unheard.
    answer.catch(() => undefined);
    early.set(keyOf(command, args), answer);
  }
}

/** The answer of a call sent early with these arguments, once; otherwise undefined. */
export function takeEarlyAnswer(command: string, args: object): Promise<unknown> | undefined {
  const key = keyOf(command, args);
  const answer = early.get(key);
  early.delete(key);
  return answer;
}
