/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ORVANE_PLATFORM_API_URL?: string;
}
