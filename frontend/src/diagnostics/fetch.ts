import { platformBaseUrl } from '../platform/base_url';
import { recordPageDiagnostic } from './record';
import { diagnosticUrl, errorText } from './text';

/**
 * A platform request whose failures are recorded: a thrown error is recorded
 * and rethrown; an answer outside 200-299 is recorded and returned.
 */
export async function fetchWithDiagnostics(
  url: string,
  init: RequestInit | undefined,
  operation: string,
  baseUrl: string = platformBaseUrl(),
): Promise<Response> {
  let response: Response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    void recordPageDiagnostic(baseUrl, {
      operation,
      errorClass: 'network_request_failed',
      errorStage: 'request',
      errorMessage: errorText(error),
      detail: diagnosticUrl(url),
    });
    throw error;
  }
  if (!response.ok) {
    void recordPageDiagnostic(baseUrl, {
      operation,
      errorClass: 'http_request_failed',
      errorStage: 'response',
      errorMessage: `HTTP ${response.status}${response.statusText ? ` ${response.statusText}` : ''}`,
      detail: diagnosticUrl(url),
    });
  }
  return response;
}

/** The parsed JSON body, or {} after recording that it could not be read. */
export async function readJsonWithDiagnostics<T = unknown>(
  response: Response,
  operation: string,
  baseUrl: string = platformBaseUrl(),
): Promise<T | Record<string, never>> {
  try {
    return (await response.json()) as T;
  } catch (error) {
    void recordPageDiagnostic(baseUrl, {
      operation,
      errorClass: 'response_decode_failed',
      errorStage: 'response',
      errorMessage: errorText(error),
      detail: diagnosticUrl(response.url),
    });
    return {};
  }
}
