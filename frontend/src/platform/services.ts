import { provideAccountAndDevice } from './account_device';
import { currentAccount } from './account_session';
import { currentDeviceId, registerDevice } from './device_identity';

/** Gives diagnostics and commands the real account session and device identity. */
export function installAccountAndDevice(): void {
  provideAccountAndDevice({ currentAccount, currentDeviceId, registerDevice });
}
