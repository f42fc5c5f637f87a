/// <reference types="vite/client" />
declare module 'virtual:flags.css';
