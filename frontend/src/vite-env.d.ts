/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ORVANE_PLATFORM_API_URL?: string;
  readonly VITE_ORVANE_PLATFORM_FIXED_API_URL?: string;
  readonly VITE_ORVANE_WEBSITE_HOST?: string;
}
