import type { WebDriverSession } from '../webdriver/webdriver';

// Driving the page in the real desktop window through WebDriver the way a
// user does: named buttons, the new-session dialog, the terminal's screen.
// Everything waits on the page's state, never on time.

export async function waitUntil(condition: () => Promise<boolean>, what: string, timeoutMs = 30_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Clicks the enabled element among `selector`'s whose name (its label, else its text) is `name`, else starts with
 * it; false while there is none.
 */
export function clickNamed(session: WebDriverSession, selector: string, name: string): Promise<boolean> {
  return session.execute<boolean>(
    `const named = (e) => (e.getAttribute('aria-label') ?? (e.closest('label') ?? e).textContent).trim();
     const all = [...document.querySelectorAll(arguments[0])].filter((e) => !e.disabled);
     const found = all.find((e) => named(e) === arguments[1]) ?? all.find((e) => named(e).startsWith(arguments[1]));
     found?.click();
     return !!found;`,
    [selector, name],
  );
}

/** The trimmed texts of the elements that `selector` finds. */
export function pageTexts(session: WebDriverSession, selector: string): Promise<string[]> {
  return session.execute<string[]>('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', [selector]);
}

export function clickWhenReady(session: WebDriverSession, selector: string, name: string): Promise<void> {
  return waitUntil(() => clickNamed(session, selector, name), `"${name}" in ${selector}`);
}

/** Waits for the account that the page signs up on its first start (firstStartRoutes). */
export function waitForSignUp(session: WebDriverSession): Promise<void> {
  return waitUntil(
    async () => (await session.execute<string>('return document.querySelector(".account-email")?.textContent ?? ""')) !== '',
    'the first start to sign up',
  );
}

/** The terminal view's rendered rows, top to bottom. */
export function terminalRows(session: WebDriverSession): Promise<string[]> {
  return session.execute<string[]>('return [...document.querySelectorAll(".session-xterm .xterm-rows > div")].map((row) => row.textContent)');
}

/**
 * Starts a session of the Agent shown as `agentName` through the session manager's new-session dialog, in the
 * default workspace, with the permission scope labelled `permission` when given, opened in the app.
 */
export async function startSessionFromPage(session: WebDriverSession, agentName: string, permission?: string): Promise<void> {
  await clickWhenReady(session, '.nav-item', '会话管理');
  await clickWhenReady(session, '.page-header button', '新建会话');
  const dialog = '[role="dialog"][aria-label="新建会话"]';
  await clickWhenReady(session, `${dialog} button`, agentName);
  // The desktop's default workspace, a new folder.
  await waitUntil(
    () => session.execute<boolean>('return [...document.querySelectorAll(arguments[0])].some((input) => input.value !== "")', [`${dialog} input:not([type=radio])`]),
    'the default working directory',
  );
  if (permission) await clickWhenReady(session, `${dialog} input[type=radio]`, permission);
  await clickWhenReady(session, `${dialog} button`, '在应用内打开');
  try {
    await waitUntil(() => session.execute<boolean>('return document.querySelector(".session-workspace .session-xterm .xterm-rows") !== null'), 'the terminal view');
  } catch (error) {
    // What the page says instead (a failed launch shows its reason).
    const shown = await session.execute<string>('return document.querySelector("main")?.innerText ?? ""').catch(() => '');
    throw new Error(`${error instanceof Error ? error.message : error}; the page shows: ${shown}`);
  }
}
