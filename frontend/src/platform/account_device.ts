// What diagnostics and commands need of the account session and the device
// identity. The account and device modules provide the real services at
// start-up; until they do, the page counts as signed out on an uninitialised
// device.

export interface AccountSession {
  accountId: string;
  email: string;
  accessToken: string;
  /** Milliseconds since the epoch after which the session is not used. */
  expiresAt: number;
  generatedEmail?: string;
}

export interface AccountAndDevice {
  /** The valid signed-in session, or null. */
  currentAccount(): AccountSession | null;
  /** The resolved device id; never waits. */
  currentDeviceId(): string;
  /** Registers this device with the platform service; callers ignore failures. */
  registerDevice(baseUrl: string): Promise<void>;
}

export const UNINITIALIZED_DEVICE_ID = 'desktop-uninitialized';

const signedOut: AccountAndDevice = {
  currentAccount: () => null,
  currentDeviceId: () => UNINITIALIZED_DEVICE_ID,
  registerDevice: async () => {},
};

let services: AccountAndDevice = signedOut;

export function provideAccountAndDevice(provided: AccountAndDevice | null): void {
  services = provided ?? signedOut;
}

export function currentAccount(): AccountSession | null {
  return services.currentAccount();
}

export function currentDeviceId(): string {
  return services.currentDeviceId();
}

export function registerDevice(baseUrl: string): Promise<void> {
  return services.registerDevice(baseUrl);
}
